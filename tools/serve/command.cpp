#include "command.h"

#include "editor.h"
#include "listener.h"
#include "memory.h"
#include "pool.h"
#include "open.h"
#include "sourceopts.h"
#include "sources.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace editiso {

namespace {

int fail(int code, const std::string& why)
{
    fprintf(stderr, "editiso: %s\n", why.c_str());
    return code;
}

// The edits as nbdkit parameters of the plugin (KEY=VALUE, the option's
// name without its dashes), in the order given.
std::vector<std::string> plugin_params(const plan& p)
{
    std::vector<std::string> out;
    if (p.raw_names)
        out.push_back("raw-names=true");
    for (const edit& e : p.edits)
        out.push_back(edit_option(e) + "=" + edit_value(e));
    return out;
}

// The source as the plugin's parameters: file=PATH (made absolute) or
// url=URL with how it is read. False, the reason in *why, when the path
// cannot be resolved.
bool source_params(const serve_args& a, std::vector<std::string>* args, std::string* why)
{
    if (upstream::is_url(a.src)) {
        args->push_back("url=" + a.src);
        args->push_back("cache-size=" + std::to_string(a.from.cache_bytes));
        args->push_back("upstream-timeout=" + std::to_string(a.from.timeout));
        if (!a.from.cacert.empty())
            args->push_back("cacert=" + a.from.cacert);
        return true;
    }
    char* src = realpath(a.src.c_str(), nullptr);
    if (!src) {
        *why = a.src + ": " + strerror(errno);
        return false;
    }
    args->push_back(std::string("file=") + src);
    free(src);
    return true;
}

// The plugin next to this program (a build tree), or where the install
// put it relative to this program, else nbdkit's own plugin directory by
// name.
std::string plugin_path()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, size_t(n));
        dir.resize(dir.rfind('/') + 1);
        for (const std::string& at : {dir, dir + EDITISO_PLUGIN_FROM_BINDIR "/"}) {
            struct stat st;
            if (stat((at + "nbdkit-editiso-plugin.so").c_str(), &st) == 0)
                return at + "nbdkit-editiso-plugin.so";
        }
    }
    return "editiso";
}

int run_nbd(const serve_args& a)
{
    std::string why;
    listening at;
    if (int rc = listen_on(a.nbd_listen, &at, &why))
        return fail(rc, why);
    std::shared_ptr<upstream::source> opened = upstream::open_source(a.src, a.from, &why);
    if (!opened)
        return fail(1, "cannot read " + why);
    install_hooks();
    std::unique_ptr<editor> ed; // refuse here what the plugin would refuse
    if (editor::open(opened, a.edits.raw_names, &ed, &why) != 0)
        return fail(1, upstream::cause(*opened, a.src + ": " + why));
    if (ed->apply(a.edits, &why) != 0)
        return fail(1, why);
    ed.reset();
    opened.reset();
    // nbdkit takes the socket bound here (socket activation: fd 3), so that
    // the port printed is the one it serves, port 0 included.
    std::vector<std::string> args = {"nbdkit", "-r", plugin_path()};
    if (!source_params(a, &args, &why))
        return fail(1, "cannot read " + why);
    for (std::string& kv : plugin_params(a.edits))
        args.push_back(kv);
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    if (at.fd != 3 && (dup2(at.fd, 3) < 0 || close(at.fd) != 0))
        return fail(1, std::string("cannot pass the socket to nbdkit: ") + strerror(errno));
    setenv("LISTEN_FDS", "1", 1);
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    printf("nbd://%s:%u/\n", at.host.c_str(), at.port);
    fflush(stdout);
    execvp("nbdkit", argv.data());
    return fail(1, std::string("cannot run nbdkit: ") + strerror(errno));
}

// The name the common image is served at: the source's file name without
// its ".iso".
std::string stem_of(const std::string& path)
{
    std::string s = path.substr(path.rfind('/') + 1);
    if (s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".iso") == 0)
        s.resize(s.size() - 4);
    return valid_image_name(s) ? s : "image";
}

// The sources of the command line: SRC (named by its stem), then each
// --source, then the sources file's. "" or why they are refused.
std::string sources_of(const serve_args& a, std::vector<source_def>* out)
{
    if (!a.src.empty())
        out->push_back({stem_of(a.src), a.src});
    for (const std::string& s : a.sources) {
        source_def d;
        const std::string why = parse_source(s, &d);
        if (!why.empty())
            return "--source " + why;
        out->push_back(d);
    }
    if (!a.sources_file.empty()) {
        const std::string why = read_sources_file(a.sources_file, out);
        if (!why.empty())
            return why;
    }
    return check_sources(*out);
}

// The machines of the edits directory to announce; 1 with a message when
// one is named like a source or names a source not served.
int announced(pool& images, const std::string& dir, std::vector<std::string>* names)
{
    const std::vector<std::string> sources = images.sources();
    std::string why;
    for (const std::string& n : images.names()) {
        if (std::find(sources.begin(), sources.end(), n) != sources.end())
            return fail(1, dir + "/" + n + ".edits: named like the source, whose common image /" +
                               n + ".iso is");
        const int rc = images.check(n, &why);
        if (rc == 2)
            return fail(1, dir + "/" + n + ".edits: " + why);
        if (rc != 0)
            fprintf(stderr, "editiso: %s/%s.edits: %s (not served)\n", dir.c_str(), n.c_str(),
                    why.c_str());
        else
            names->push_back(n);
    }
    return 0;
}

int run_http(const serve_args& a)
{
    std::string why;
    std::vector<source_def> sources;
    if (!(why = sources_of(a, &sources)).empty())
        return fail(2, why);
    for (const source_def& d : sources)
        if (!upstream::open_source(d.path, a.from, &why))
            return fail(1, "cannot read " + why);
    install_counting_hooks();
    pool_options po;
    po.from = a.from;
    po.edits_dir = a.http.edits_dir;
    po.max_images = a.http.max_images;
    po.memory = uint64_t(a.http.memory_mb) << 20;
    const std::string root = a.http.files_root.empty() ? a.http.edits_dir : a.http.files_root;
    if (!root.empty()) {
        char* real = realpath(root.c_str(), nullptr);
        if (!real)
            return fail(1, "--files-root " + root + ": " + strerror(errno));
        po.files_root = real;
        free(real);
    }
    metrics count;
    pool images(sources, a.edits, po, &count);
    for (const source_def& d : sources) { // refuse at start what no client could get
        std::shared_ptr<image> common;
        if (images.acquire_source(d.name, &common, &why) != 0)
            return fail(1, why);
    }
    std::vector<std::string> names;
    for (size_t i = 1; i < sources.size(); ++i)
        names.push_back(sources[i].name);
    if (announced(images, a.http.edits_dir, &names) != 0)
        return 1;
    http_options opt = a.http;
    std::unique_ptr<machine_api> api;
    if (!a.api.token_file.empty() && !(api = machine_api::open(a.api, images, a.http.edits_dir, &why)))
        return fail(1, why);
    opt.api = api.get();
    return serve_http(images, count, sources.front().name, names, opt);
}

} // namespace

CLI::App* add_serve_command(CLI::App& app, serve_args* a)
{
    CLI::App* serve = app.add_subcommand("serve", "Serve the edited image without writing it");
    serve->require_subcommand(1);
    CLI::App* nbd = serve->add_subcommand(
        "nbd", "Serve it read-only over NBD (starts nbdkit with the editiso plugin)");
    nbd->add_option("SRC", a->src, "source image: a file, or an http:// or https:// URL")->required();
    nbd->add_option("--listen", a->nbd_listen, "ADDRESS:PORT to listen on")
        ->capture_default_str();
    add_edit_options(*nbd, a->edits);
    add_source_options(*nbd, &a->from);
    nbd->callback([a] { a->nbd = true; });

    CLI::App* http = serve->add_subcommand(
        "http", "Serve it over HTTP at / and /NAME.iso, with HEAD and byte ranges");
    http->add_option("SRC", a->src,
                     "source image: a file, or an http:// or https:// URL (or give --source)");
    http->add_option("--source", a->sources,
                     "NAME=PATH or NAME=URL: one more source, its image at /NAME.iso; an edits "
                     "file's 'source NAME' line picks it (default: the first source)")
        ->type_name("");
    http->add_option("--sources", a->sources_file,
                     "FILE of sources: one NAME=PATH or NAME=URL a line, # comments")
        ->check(CLI::ExistingFile);
    http->add_option("--api-token-file", a->api.token_file,
                     "FILE holding the bearer token of the machine API at /api/v1/ (without it: "
                     "no API); needs --edits-dir, where the machines are kept")
        ->check(CLI::ExistingFile);
    http->add_option("--api-max-file", a->api.max_file,
                     "bytes of an edits body or a file put through the API (64M, 1G, ...)")
        ->transform(CLI::AsSizeValue(false))
        ->default_str("64M");
    http->add_option("--api-timeout", a->api.body_timeout,
                     "seconds a client may take to send a whole API request body")
        ->capture_default_str()
        ->check(CLI::Range(1u, 86400u));
    http->add_flag("--require-image-token", a->api.require_token,
                   "serve the image of a machine that has a token only at /m/TOKEN/NAME.iso");
    http->add_option("--listen", a->http.listen, "ADDRESS:PORT to listen on (port 0: any free one)")
        ->capture_default_str();
    http->add_option("--edits-dir", a->http.edits_dir,
                     "DIR of NAME.edits files: one more image each, at /NAME.iso, with the "
                     "command line's edits and then the file's")
        ->check(CLI::ExistingDirectory);
    http->add_option("--files-root", a->http.files_root,
                     "DIR the local files of the edits directory's edits must lie in (default: "
                     "the edits directory)")
        ->check(CLI::ExistingDirectory);
    http->add_option("--memory", a->http.memory_mb,
                     "MiB of library memory past which idle images are closed")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1u << 20));
    http->add_option("--max-images", a->http.max_images,
                     "edited images kept open at once (0: as many as --memory holds)")
        ->capture_default_str();
    http->add_option("--threads", a->http.threads, "threads serving the connections")
        ->capture_default_str()
        ->check(CLI::Range(1u, 256u));
    http->add_option("--timeout", a->http.timeout,
                     "seconds a client may take to take each piece of a response")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    http->add_option("--head-timeout", a->http.head_timeout,
                     "seconds a client may take to send a whole request head")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    http->add_option("--idle-timeout", a->http.idle_timeout,
                     "seconds a kept-alive connection may wait for its next request")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    http->add_option("--max-connections", a->http.max_connections, "connections at once")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1u << 20));
    http->add_option("--max-per-client", a->http.max_per_client,
                     "connections at once from one client address")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1u << 20));
    http->add_option("--stop-timeout", a->http.stop_timeout,
                     "seconds the responses in flight get after SIGTERM")
        ->capture_default_str()
        ->check(CLI::Range(0u, 3600u));
    http->add_flag("--sendfile", a->http.sendfile,
                   "send runs of the source's own blocks straight from its file (sendfile): "
                   "only for a source never changed in place while served, whose change "
                   "would then be found only after the piece that holds it is sent");
    http->add_option("--access-log", a->http.access_log,
                     "FILE of the access log, opened again on SIGHUP (default: standard error)");
    auto* cert = http->add_option("--tls-cert", a->http.tls_cert,
                                  "FILE of the PEM certificate (then any intermediates) for "
                                  "HTTPS, loaded again on SIGHUP")
                     ->check(CLI::ExistingFile);
    auto* key = http->add_option("--tls-key", a->http.tls_key, "FILE of the certificate's PEM key")
                    ->check(CLI::ExistingFile);
    cert->needs(key);
    key->needs(cert);
    http->add_option("--tls-listen", a->http.tls_listen,
                     "ADDRESS:PORT for HTTPS beside --listen's HTTP (without it, --listen "
                     "speaks HTTPS once a certificate is given)")
        ->needs(cert);
    add_edit_options(*http, a->edits);
    add_source_options(*http, &a->from);
    return serve;
}

int run_serve(const serve_args& a)
{
    return a.nbd ? run_nbd(a) : run_http(a);
}

} // namespace editiso
