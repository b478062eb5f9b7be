// nbdkit-editiso-plugin.so: an nbdkit plugin serving an edited image,
// read-only, each block generated when a client reads it.
//   nbdkit editiso file=SRC.iso add=/ks.cfg=ks.cfg append-cmdline=...
//   nbdkit editiso url=https://HOST/SRC.iso [cacert=FILE] [cache-size=SIZE]
//                  [upstream-timeout=SECONDS] add=...
// Every other key is an edit of editiso's command line, in the order
// given (add, add-tree, mkdir, replace, rm, date, file-date,
// append-cmdline, kickstart, preseed, cloud-init, edits; raw-names=true).
// One image for the whole server, sealed once its edits are made, so that
// requests are served in parallel without a lock; on a library that
// cannot seal, every read is made under one lock. Added entries are dated
// by the newest input file (the edits files named by edits= among them)
// unless file-date= says otherwise, as editiso serve http does. An input
// found changed after a read ends the image: that read and every later one
// fail with EIO, so a client never gets bytes of two versions.
#define NBDKIT_API_VERSION 2
#include <nbdkit-plugin.h>

#include "editor.h"
#include "inputs.h"
#include "imageio.h"
#include "open.h"
#include "openex.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#define THREAD_MODEL NBDKIT_THREAD_MODEL_PARALLEL

namespace {

// The server's state, from configuration to unload.
struct state {
    std::string file; // a path or a URL
    upstream::options from;
    std::vector<std::string> tokens; // the edits as editiso's options
    std::shared_ptr<upstream::source> reader;
    std::unique_ptr<editiso::editor> image;
    bool sealed = false;  // reads then take no lock
    std::mutex lock;      // else every read is made under it
    std::vector<unsigned char> block; // under the lock
    editiso::inputs in;               // what the image was made from
    std::atomic<bool> stale{false};   // an input changed: nothing more is served
};
state* the = nullptr;

void plugin_load()
{
    editiso::install_hooks();
    the = new state;
}

void plugin_unload()
{
    delete the;
    the = nullptr;
}

int plugin_config(const char* key, const char* value)
{
    if (strcmp(key, "file") == 0) {
        char* path = nbdkit_realpath(value);
        if (!path)
            return -1;
        the->file = path;
        free(path);
        return 0;
    }
    if (strcmp(key, "url") == 0) {
        the->file = value;
        return 0;
    }
    if (strcmp(key, "cacert") == 0) {
        char* path = nbdkit_realpath(value);
        if (!path)
            return -1;
        the->from.cacert = path;
        free(path);
        return 0;
    }
    if (strcmp(key, "cache-size") == 0) {
        const int64_t n = nbdkit_parse_size(value);
        return n < 0 ? -1 : (the->from.cache_bytes = uint64_t(n), 0);
    }
    if (strcmp(key, "upstream-timeout") == 0)
        return nbdkit_parse_unsigned(key, value, &the->from.timeout);
    if (strcmp(key, "raw-names") == 0) {
        const int on = nbdkit_parse_bool(value);
        if (on < 0)
            return -1;
        if (on)
            the->tokens.push_back("--raw-names");
        return 0;
    }
    the->tokens.push_back(std::string("--") + key);
    the->tokens.push_back(value);
    return 0;
}

int plugin_config_complete()
{
    if (the->file.empty()) {
        nbdkit_error("file=SRC.iso or url=URL is needed");
        return -1;
    }
    return 0;
}

// Opens the source and applies the edits.
int open_image()
{
    std::string why;
    editiso::plan p;
    the->reader = upstream::open_source(the->file, the->from, &why);
    if (the->reader && editiso::parse_tokens(the->tokens, p, &why) == 0) {
        the->in = editiso::identify_inputs(the->file, editiso::edits_files_of(the->tokens), p,
                                           the->reader.get());
        editiso::date_additions(&p, the->in.newest);
        // The editor opens the image in the inspection mode, which seals.
        auto src = std::make_shared<dravik::refusalsrc>(the->reader.get());
        if (editiso::editor::open(src, p.raw_names, &the->image, &why) != 0 ||
            the->image->apply(p, &why) != 0) {
            why = upstream::cause(*the->reader, why);
            the->image.reset();
        } else {
            the->sealed = the->image->seal();
        }
        nbdkit_debug("%s", the->sealed ? "image sealed: reads in parallel" : "reads under one lock");
    }
    if (!the->image) {
        nbdkit_error("%s", why.c_str());
        return -1;
    }
    if (the->image->image()->lbcnt() == 0) {
        nbdkit_error("%s: the edited image cannot be served", the->file.c_str());
        return -1;
    }
    the->block.resize(the->image->image()->lbsize());
    return 0;
}

// Refuses before serving, where the reason is seen, what the image would
// refuse. The image goes again before nbdkit forks: a URL's reader keeps a
// thread, which a fork would not carry over.
int plugin_get_ready()
{
    const int rc = open_image();
    the->image.reset();
    the->reader.reset();
    the->sealed = false;
    return rc;
}

// The image served, opened once nbdkit runs where it serves from.
int plugin_after_fork()
{
    return open_image();
}

void* plugin_open(int)
{
    return the;
}

int64_t plugin_get_size(void*)
{
    dravik::editableimg* img = the->image->image();
    return int64_t(img->lbcnt()) * img->lbsize();
}

int plugin_can_multi_conn(void*)
{
    return 1; // read-only: every connection sees the same bytes
}

int plugin_can_cache(void*)
{
    return NBDKIT_CACHE_EMULATE;
}

// Reads count bytes at offset, as read_image does.
int plugin_pread(void*, void* buf, uint32_t count, uint64_t offset, uint32_t)
{
    if (the->stale) {
        nbdkit_set_error(EIO);
        return -1;
    }
    bool ok;
    if (the->sealed) {
        std::vector<unsigned char> scratch;
        ok = editiso::read_image(the->image->image(), offset, count, static_cast<unsigned char*>(buf),
                                 &scratch);
    } else {
        const std::lock_guard<std::mutex> hold(the->lock);
        ok = editiso::read_image(the->image->image(), offset, count, static_cast<unsigned char*>(buf),
                                 &the->block);
    }
    // A reader that finds its file changed fails the read: look for the
    // input either way.
    const std::string changed =
        editiso::changed_input(the->in, ok ? the->in.quick : the->in.files.size());
    if (!changed.empty()) {
        if (!the->stale.exchange(true))
            nbdkit_error("%s changed: the image made from it is no longer served", changed.c_str());
        nbdkit_set_error(EIO);
        return -1;
    }
    if (!ok)
        return nbdkit_error("cannot read %u bytes at offset %llu%s%s", count,
                            static_cast<unsigned long long>(offset),
                            the->reader->error().empty() ? "" : ": ",
                            the->reader->error().c_str()), -1;
    return 0;
}

nbdkit_plugin make_plugin()
{
    nbdkit_plugin p;
    memset(&p, 0, sizeof p);
    p.name = "editiso";
    p.longname = "editiso: an edited ISO 9660 image, served without writing it";
    p.version = "0.1";
    p.description = "Serves SRC.iso with editiso's edits applied, read-only.";
    p.load = plugin_load;
    p.unload = plugin_unload;
    p.config = plugin_config;
    p.config_complete = plugin_config_complete;
    p.config_help = "file=SRC.iso        the source image (or url=URL, with cacert=,\n"
                    "                    cache-size=, upstream-timeout=)\n"
                    "add=ISO_PATH=FILE   and every other editiso edit, in order";
    p.get_ready = plugin_get_ready;
    p.after_fork = plugin_after_fork;
    p.open = plugin_open;
    p.get_size = plugin_get_size;
    p.can_multi_conn = plugin_can_multi_conn;
    p.can_cache = plugin_can_cache;
    p.pread = plugin_pread;
    p.magic_config_key = "file";
    return p;
}

nbdkit_plugin plugin = make_plugin();

} // namespace

NBDKIT_REGISTER_PLUGIN(plugin)
