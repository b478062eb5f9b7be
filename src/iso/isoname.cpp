#include "iso/isoname.h"
#include "runtime/errors.h"

#include <stdexcept>

namespace dravik {

namespace {

bool isdchar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char todchar(char c)
{
    if (c >= 'a' && c <= 'z')
        return char(c - 'a' + 'A');
    return isdchar(c) ? c : '_';
}

std::string todchars(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = todchar(c);
    return out;
}

bool alldchars(const std::string& s)
{
    for (char c : s)
        if (!isdchar(c))
            return false;
    return true;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

std::string plainname(const std::string& id)
{
    std::string n = id.substr(0, id.find(';'));
    if (!n.empty() && n.back() == '.')
        n.pop_back();
    return n;
}

std::string lowerletters(std::string s)
{
    for (char& c : s)
        c = lower(c);
    return s;
}

bool sameletters(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool fitslevel1(const std::string& id, bool dir)
{
    if (id.size() == 1 && (id[0] == '\0' || id[0] == '\1'))
        return true;
    if (dir)
        return !id.empty() && id.size() <= 8 && alldchars(id);
    const size_t semi = id.find(';');
    if (semi != std::string::npos && (id.size() != semi + 2 || id[semi + 1] < '1' || id[semi + 1] > '9'))
        return false;
    const std::string n = id.substr(0, semi);
    const size_t dot = n.find('.');
    if (dot == std::string::npos)
        return !n.empty() && n.size() <= 8 && alldchars(n);
    const std::string base = n.substr(0, dot), ext = n.substr(dot + 1);
    return base.size() <= 8 && ext.size() <= 3 && !(base.empty() && ext.empty()) &&
           alldchars(base) && alldchars(ext);
}

bool validname(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string makeid(const std::string& name, bool dir, bool level1,
                   const boost::function<bool(const std::string&)>& taken)
{
    const size_t dot = dir ? std::string::npos : name.rfind('.');
    std::string base = todchars(name.substr(0, dot));
    std::string ext = dot == std::string::npos ? "" : todchars(name.substr(dot + 1));
    // The longest name and extension the level allows (a file's name and
    // extension together at most 30 above level 1, a directory's 31).
    const size_t extmax = level1 ? 3 : (dir ? 0 : 30 - std::min<size_t>(base.size(), 27));
    if (ext.size() > extmax)
        ext.resize(extmax);
    const size_t basemax = level1 ? 8 : (dir ? 31 : 30 - ext.size());
    if (base.empty() && ext.empty())
        base = "_";
    for (unsigned n = 0; n < 100000; ++n) {
        const std::string suffix = n == 0 ? "" : "_" + std::to_string(n);
        if (suffix.size() > basemax)
            break;
        std::string b = base.substr(0, std::min(base.size(), basemax - suffix.size())) + suffix;
        const std::string plain = dir ? b : (ext.empty() ? b : b + "." + ext);
        if (plain.empty() || taken(plain))
            continue;
        return dir ? plain : b + "." + ext + ";1";
    }
    throw std::invalid_argument("no free identifier");
}

} // namespace dravik
