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

std::string grub(const std::string& text, const std::string& args, bool* changed)
{
    std::vector<line> ls = lines_of(text);
    const std::string quoted = grub_quoted(args);
    for (line& l : ls) {
        size_t rest;
        const std::string k = keyword(l.body, &rest);
        if (k == "linux" || k == "linuxefi" || k == "linux16") {
            l.body = with_args(l.body, quoted);
            *changed = true;
        }
    }
    return join(ls);
}

// A syslinux label and where its lines are.
struct label {
    bool kernel = false;      // boots a kernel, not a module or a local disk
    long kernel_line = -1;    // its KERNEL/LINUX line
    long append_line = -1;    // its own APPEND line
};

std::string syslinux(const std::string& text, const std::string& args, bool* changed)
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
            const std::string image = lower(words_after(ls[i].body, rest));
            labels.back().kernel = !image.empty() && !ends_with(image, ".c32");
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
        *changed = true;
        if (lb.append_line >= 0) {
            line& l = ls[size_t(lb.append_line)];
            size_t rest;
            keyword(l.body, &rest);
            l.body = words_after(l.body, rest).empty() || words_after(l.body, rest) == "-"
                         ? l.body.substr(0, rest) + " " + args
                         : with_args(l.body, args);
        } else {
            const line& k = ls[size_t(lb.kernel_line)];
            const std::string indent = k.body.substr(0, k.body.find_first_not_of(" \t"));
            const std::string own = global.empty() || global == "-" ? args : with_args(global, args);
            inserted.push_back({lb.kernel_line + 1, {indent + "append " + own, eol}});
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
    *changed = false;
    if (kind == loader::grub)
        return grub(text, args, changed);
    if (kind == loader::syslinux)
        return syslinux(text, args, changed);
    return text;
}

} // namespace editiso
