#include "cmdline.h"

#include "tree.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace editiso {

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One line of a configuration: its text and its end ("\n", "\r\n" or none).
struct line {
    std::string body, end;
};

std::vector<line> lines_of(const std::string& text)
{
    std::vector<line> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        line l;
        if (nl == std::string::npos) {
            l.body = text.substr(at);
            at = text.size();
        } else {
            l.body = text.substr(at, nl - at);
            l.end = "\n";
            at = nl + 1;
        }
        if (!l.body.empty() && l.body.back() == '\r') {
            l.body.pop_back();
            l.end = "\r" + l.end;
        }
        out.push_back(l);
    }
    return out;
}

std::string join(const std::vector<line>& ls)
{
    std::string s;
    for (const line& l : ls)
        s += l.body + l.end;
    return s;
}

// The first word of a line, lower-cased, and where the rest begins.
std::string keyword(const std::string& body, size_t* rest)
{
    size_t a = body.find_first_not_of(" \t");
    if (a == std::string::npos) {
        *rest = body.size();
        return {};
    }
    size_t b = body.find_first_of(" \t", a);
    if (b == std::string::npos)
        b = body.size();
    *rest = b;
    return lower(body.substr(a, b - a));
}

std::string words_after(const std::string& body, size_t rest)
{
    const size_t a = body.find_first_not_of(" \t", rest);
    if (a == std::string::npos)
        return {};
    const size_t b = body.find_last_not_of(" \t");
    return body.substr(a, b - a + 1);
}

// Adds args to the line body: before a standalone "---" or "--", else at
// the end (trailing blanks kept after them).
std::string with_args(const std::string& body, const std::string& args)
{
    for (const char* sep : {" --- ", " -- "}) {
        std::string padded = body + " ";
        for (char& c : padded)
            if (c == '\t')
                c = ' ';
        const size_t at = padded.find(sep);
        if (at != std::string::npos)
            return body.substr(0, at) + " " + args + body.substr(at);
    }
    const size_t last = body.find_last_not_of(" \t");
    const size_t cut = last == std::string::npos ? body.size() : last + 1;
    return body.substr(0, cut) + " " + args + body.substr(cut);
}

// Each argument quoted where GRUB's shell would read it otherwise.
std::string grub_quoted(const std::string& args)
{
    std::istringstream in(args);
    std::string word, out;
    while (in >> word) {
        const bool special = word.find_first_of(";&|$<>(){}\"'\\#*?[]") != std::string::npos;
        if (!out.empty())
            out += ' ';
        if (special && word.find('\'') == std::string::npos)
            out += "'" + word + "'";
        else
            out += word;
    }
    return out;
}

// Whether a kernel line's image is a Linux kernel: not memtest86+, memdisk,
// a syslinux module (.c32) or another loader chain-loaded (.0, .bin, .com,
// .bss, .img).
bool linux_image(const std::string& path)
{
    const std::string image = lower(path.substr(0, path.find_first_of(" \t")));
    const std::string base = image.substr(image.rfind('/') + 1);
    if (base.empty() || base.find("memtest") != std::string::npos || base == "memdisk")
        return false;
    for (const char* ext : {".c32", ".0", ".bin", ".com", ".bss", ".img"})
        if (ends_with(base, ext))
            return false;
    return true;
}

// The words of s, split at blanks.
std::vector<std::string> words_of(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Whether word (quotes aside) is pattern: the same word, or KEY=anything
// for KEY=*.
bool matches(const std::string& word, const std::string& pattern)
{
    std::string w = word;
    if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'')
        w = w.substr(1, w.size() - 2);
    if (ends_with(pattern, "=*"))
        return w.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return w == pattern;
}

// The arguments of a kernel line (the words from rest on) with e made on
// those before the first "---" or "--"; add is already quoted as the
// loader wants it. Words are kept as they are and blanks as they were
// where nothing is removed or replaced.
std::string edited_args(const std::string& body, size_t rest, const kernel_edit& e,
                        const std::string& add)
{
    std::vector<std::string> ws = words_of(body.substr(rest));
    size_t sep = ws.size();
    for (size_t i = 0; i < ws.size(); ++i)
        if (ws[i] == "---" || ws[i] == "--") {
            sep = i;
            break;
        }
    bool rewritten = false;
    std::vector<std::string> out;
    for (size_t i = 0; i < ws.size(); ++i) {
        std::string w = ws[i];
        if (i < sep) {
            bool drop = false;
            for (const std::string& r : e.remove)
                drop = drop || matches(w, r);
            for (const auto& r : e.replace)
                if (!drop && matches(w, r.first))
                    w = r.second;
            rewritten = rewritten || drop || w != ws[i];
            if (drop)
                continue;
        }
        out.push_back(w);
    }
    std::string missing; // the additions not on the line yet, each once
    std::vector<std::string> seen = out;
    for (const std::string& a : words_of(add)) {
        bool there = false;
        for (const std::string& w : seen)
            there = there || w == a;
        if (!there) {
            missing += (missing.empty() ? "" : " ") + a;
            seen.push_back(a);
        }
    }
    std::string line = body;
    if (rewritten) {
        std::string joined;
        for (const std::string& w : out)
            joined += (joined.empty() ? "" : " ") + w;
        const size_t last = body.find_last_not_of(" \t");
        line = body.substr(0, rest) + (joined.empty() ? "" : " " + joined) +
               (last == std::string::npos || last + 1 < rest ? "" : body.substr(last + 1));
    }
    return missing.empty() ? line : with_args(line, missing);
}

std::string grub(const std::string& text, const kernel_edit& e, bool* changed, bool* found)
{
    std::vector<line> ls = lines_of(text);
    const std::string quoted = grub_quoted(e.add);
    for (line& l : ls) {
        size_t rest;
        const std::string k = keyword(l.body, &rest);
        if (k != "linux" && k != "linuxefi" && k != "linux16")
            continue;
        const std::string image = words_after(l.body, rest);
        if (!linux_image(image))
            continue;
        *found = true;
        // The arguments begin after the image.
        const size_t at = l.body.find(image.substr(0, image.find_first_of(" \t")), rest);
        const size_t args = at + image.substr(0, image.find_first_of(" \t")).size();
        const std::string edited = edited_args(l.body, args, e, quoted);
        *changed = *changed || edited != l.body;
        l.body = edited;
    }
    return join(ls);
}

// A syslinux label and where its lines are.
struct label {
    bool kernel = false;      // boots a kernel, not a module or a local disk
    long kernel_line = -1;    // its KERNEL/LINUX line
    long append_line = -1;    // its own APPEND line
};

std::string syslinux(const std::string& text, const kernel_edit& e, bool* changed, bool* found)
{
    std::vector<line> ls = lines_of(text);
    std::vector<label> labels;
    std::string global; // the APPEND before the first label
    for (size_t i = 0; i < ls.size(); ++i) {
        size_t rest;
        const std::string k = keyword(ls[i].body, &rest);
        if (k == "label") {
            labels.emplace_back();
        } else if (labels.empty()) {
            if (k == "append")
                global = words_after(ls[i].body, rest);
        } else if (k == "kernel" || k == "linux") {
            labels.back().kernel = linux_image(words_after(ls[i].body, rest));
            labels.back().kernel_line = long(i);
        } else if (k == "append") {
            labels.back().append_line = long(i);
        }
    }
    // New lines end as the file's lines do.
    std::string eol = "\n";
    for (const line& l : ls)
        if (!l.end.empty()) {
            eol = l.end;
            break;
        }
    std::vector<std::pair<long, line>> inserted;
    for (const label& lb : labels) {
        if (!lb.kernel)
            continue;
        *found = true;
        if (lb.append_line >= 0) {
            line& l = ls[size_t(lb.append_line)];
            size_t rest;
            keyword(l.body, &rest);
            const std::string old = l.body;
            if (words_after(l.body, rest) == "-") // "no arguments": replaced by the new ones
                l.body = l.body.substr(0, rest);
            l.body = edited_args(l.body, rest, e, e.add);
            *changed = *changed || l.body != old;
        } else {
            // The label inherits the global APPEND: it gets its own, edited.
            const line& k = ls[size_t(lb.kernel_line)];
            const size_t a = k.body.find_first_not_of(" \t");
            const std::string indent = k.body.substr(0, a);
            const bool upper = std::isupper(static_cast<unsigned char>(k.body[a])) != 0;
            const std::string head = indent + (upper ? "APPEND" : "append");
            const std::string own =
                edited_args(head + (global.empty() || global == "-" ? "" : " " + global), head.size(), e, e.add);
            if (own == head + (global.empty() || global == "-" ? "" : " " + global))
                continue; // nothing to change
            *changed = true;
            inserted.push_back({lb.kernel_line + 1, {own, eol}});
        }
    }
    for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
        if (it->first == long(ls.size()) && !ls.empty() && ls.back().end.empty())
            ls.back().end = eol;
        ls.insert(ls.begin() + it->first, it->second);
    }
    return join(ls);
}

} // namespace

loader config_kind(const std::string& path)
{
    const std::vector<std::string> parts = split_path(path);
    if (parts.empty())
        return loader::none;
    const std::string file = lower(parts.back());
    if (file == "grub.cfg" || file == "loopback.cfg")
        return loader::grub;
    if (file == "isolinux.cfg" || file == "syslinux.cfg")
        return loader::syslinux;
    const std::string parent = parts.size() > 1 ? lower(parts[parts.size() - 2]) : "";
    if (ends_with(file, ".cfg") && (parent == "isolinux" || parent == "syslinux"))
        return loader::syslinux;
    return loader::none;
}

std::string add_kernel_args(loader kind, const std::string& text, const std::string& args,
                            bool* changed)
{
    kernel_edit e;
    e.add = args;
    return edit_kernel_args(kind, text, e, changed);
}

std::string edit_kernel_args(loader kind, const std::string& text, const kernel_edit& e,
                             bool* changed, bool* found)
{
    bool any = false;
    *changed = false;
    const std::string out = kind == loader::grub       ? grub(text, e, changed, &any)
                            : kind == loader::syslinux ? syslinux(text, e, changed, &any)
                                                       : text;
    if (found)
        *found = any;
    return out;
}

bool split_replacement(const std::string& value, std::pair<std::string, std::string>* out)
{
    std::vector<size_t> eqs;
    for (size_t i = 0; i < value.size(); ++i)
        if (value[i] == '=')
            eqs.push_back(i);
    if (eqs.size() % 2 == 0)
        return false;
    const size_t at = eqs[eqs.size() / 2];
    out->first = value.substr(0, at);
    out->second = value.substr(at + 1);
    return !out->first.empty() && !out->second.empty() &&
           out->second.find_first_of(" \t") == std::string::npos;
}

} // namespace editiso
