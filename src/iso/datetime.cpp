#include "iso/datetime.h"
#include "runtime/errors.h"

#include <stdexcept>

#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_assign_actor.hpp>

// How the grammar stays re-entrant.
//
// A classic Spirit action can reach only the storage that the action object
// itself refers to. An action bound once, in a static parser, would have to
// point at one shared result, and two calls at once would write into it.
// So the static objects below are the action-free leaf parsers: the
// fixed-width numbers with their ranges (limit_d) and the fraction number.
// Each call composes them into the sequence of the text's grammar, with
// actions that refer to that call's own `fields` on the stack. Composing copies
// a few small values (the leaves are empty or hold two bounds) and allocates
// nothing; no rule object is built per call.
//
// The number parsers read only the ASCII digits '0' to '9' (radix_traits<10>);
// no skipper is given, so no white space is passed over; the parse counts
// only when it reaches the end of the text (parse_info::full).

namespace dravik {

namespace {

namespace sp = BOOST_SPIRIT_CLASSIC_NS;

typedef sp::uint_parser<unsigned, 10, 4, 4> digits4_t;
typedef sp::uint_parser<unsigned, 10, 2, 2> digits2_t;

const digits4_t digits4_p = digits4_t();
const digits2_t digits2_p = digits2_t();

const sp::bounded<digits4_t, unsigned> dir_year_p = sp::limit_d(1900u, 2155u)[digits4_p];
const sp::bounded<digits4_t, unsigned> vol_year_p = sp::limit_d(1u, 9999u)[digits4_p];
const sp::bounded<digits2_t, unsigned> month_p = sp::limit_d(1u, 12u)[digits2_p];
const sp::bounded<digits2_t, unsigned> day_p = sp::limit_d(1u, 31u)[digits2_p];
const sp::bounded<digits2_t, unsigned> hour_p = sp::limit_d(0u, 23u)[digits2_p];
const sp::bounded<digits2_t, unsigned> minsec_p = sp::limit_d(0u, 59u)[digits2_p];

// One or more digits whose value fits in 32 bits; a larger value is no match.
const sp::uint_parser<uint32_t, 10, 1, -1> fraction_p = sp::uint_parser<uint32_t, 10, 1, -1>();

// The values of one parse.
struct fields {
    unsigned year, month, day, hour, minute, second;
    const char* fraction; // the "." of the fraction, or null without one
    const char* fraction_end;
    char sign; // '+', '-', or 0 for "Z"
    unsigned zone_hours, zone_minutes;
};

// Records where the fraction (its "." included) lies in the text.
struct span_a {
    const char*& first;
    const char*& last;
    void operator()(const char* f, const char* l) const
    {
        first = f;
        last = l;
    }
};

[[noreturn]] void refuse()
{
    throw std::invalid_argument("cannot parse date/time");
}

// Matches the whole text with the given year parser, or throws.
template <typename YearP>
fields match(const char* text, const YearP& year_p)
{
    fields f = {0, 0, 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0};
    if (!text)
        refuse();
    using sp::assign_a;
    using sp::ch_p;
    const span_a fraction_a = {f.fraction, f.fraction_end};
    const bool full = sp::parse(text,
        year_p[assign_a(f.year)] >> '-' >> month_p[assign_a(f.month)] >> '-'
            >> day_p[assign_a(f.day)] >> 'T' >> hour_p[assign_a(f.hour)] >> ':'
            >> minsec_p[assign_a(f.minute)] >> ':' >> minsec_p[assign_a(f.second)]
            >> !(ch_p('.') >> fraction_p)[fraction_a]
            >> (ch_p('Z')
                | ((ch_p('+')[assign_a(f.sign)] | ch_p('-')[assign_a(f.sign)])
                    >> hour_p[assign_a(f.zone_hours)] >> ':' >> minsec_p[assign_a(f.zone_minutes)])))
                          .full;
    if (!full)
        refuse();
    return f;
}

// The offset from GMT in 15-minute intervals, truncated toward zero, as a
// two's complement byte: -48 (-12:00) to +52 (+13:00), the range of
// ECMA-119 9.1.5 and 8.4.26.1; any other offset throws.
unsigned char offset(const fields& f)
{
    int v = static_cast<int>(60 * f.zone_hours + f.zone_minutes);
    if (f.sign == '-')
        v = -v;
    if (v / 15 < -48 || v / 15 > 52)
        refuse();
    return static_cast<unsigned char>(static_cast<signed char>(v / 15));
}

} // namespace

dirtime parse_dirtime(const char* text)
{
    const fields f = match(text, dir_year_p);
    dirtime t;
    t.b[0] = static_cast<unsigned char>(f.year - 1900);
    t.b[1] = static_cast<unsigned char>(f.month);
    t.b[2] = static_cast<unsigned char>(f.day);
    t.b[3] = static_cast<unsigned char>(f.hour);
    t.b[4] = static_cast<unsigned char>(f.minute);
    t.b[5] = static_cast<unsigned char>(f.second);
    t.b[6] = offset(f);
    return t;
}

voltime parse_voltime(const char* text)
{
    const fields f = match(text, vol_year_p);
    // Every width is fixed, so the digits sit at fixed places of the text.
    static const unsigned char digitpos[14] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    voltime t;
    for (int i = 0; i < 14; ++i)
        t.b[i] = static_cast<unsigned char>(text[digitpos[i]]);
    // The first two digits after the ".", '0' for each one missing.
    t.b[14] = '0';
    t.b[15] = '0';
    if (f.fraction) {
        const char* d = f.fraction + 1;
        for (int i = 14; i < 16 && d != f.fraction_end; ++i, ++d)
            t.b[i] = static_cast<unsigned char>(*d);
    }
    t.b[16] = offset(f);
    return t;
}

} // namespace dravik
