// The machines of the API, kept under the edits directory so that every
// replica serving that directory sees them:
//   NAME.edits              the machine's edits: its commit point
//   .api/NAME/token         the token of its image URL (64 hex digits)
//   .api/NAME/staged/PATH   files uploaded for its next edits
//   .api/NAME/g-HEX/PATH    the files of its committed edits (hard links)
//   .api/.incoming/ID/      each server's uploads being received and files
//                           being written (its .lock held while it runs)
// Every file is written under a temporary name, synced, renamed into
// place, and its directory synced: what is acknowledged survives a crash.
// What a server that ended left in .incoming is removed by the next one to
// start (replicas sharing the directory leave each other's alone).
// A machine is visible once its edits file is, and its edits file names
// only files of its own committed generation, linked before it is
// renamed into place: a crash leaves the old machine or the new one,
// never a mix.
#ifndef EDITISO_SERVE_MACHINESTORE_H
#define EDITISO_SERVE_MACHINESTORE_H

#include "plan.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace editiso {

// True when path may name a file of a machine: 1 to 16 components of
// letters, digits, '.', '_', '-' and '+', none starting with '.', joined
// by single '/', at most 512 bytes.
bool valid_file_path(const std::string& path);

class machinestore {
public:
    // Keeps the machines of edits_dir (which exists).
    explicit machinestore(std::string edits_dir);
    ~machinestore(); // gives up its own directory of .incoming (left for recover)
    machinestore(const machinestore&) = delete;
    machinestore& operator=(const machinestore&) = delete;

    // Makes this store's own directory of .incoming and locks it, and
    // removes those of servers that ended (their locks free). Returns "" or
    // why it cannot. Call once, before the rest.
    std::string recover();

    // A new temporary file for an upload (created empty), or "" with why.
    std::string incoming(std::string* why);

    // Stores the upload at tmp (written whole, then handed over) as file
    // path of machine name, staged for its next edits. Returns "" or why.
    std::string stage(const std::string& name, const std::string& path, const std::string& tmp);

    // Commits the edits text of machine name: each local file they name
    // (a path as valid_file_path takes, relative to the machine) is its
    // staged one or else its committed one; trial(the text of the edits
    // file as stored) must accept them. Returns 0, or an HTTP
    // status (400 edits refused, 409 a file missing, 422 refused by
    // trial, 500) with why. *created when the machine is new.
    int commit(const std::string& name, const std::string& text,
               const std::function<int(const std::string&, std::string*)>& trial,
               bool* created, std::string* why);

    // Removes machine name: its edits file first (then it is gone), then
    // its files. Returns 0, 404 when there is none, or 500 with why.
    int remove(const std::string& name, std::string* why);

    // The token of machine name's image URL, or "" when it has none.
    std::string token(const std::string& name) const;

    // True when machine name has an edits file.
    bool exists(const std::string& name) const;

private:
    std::string machine_dir(const std::string& name) const;
    std::string link_generation(const std::string& name, const plan& body, std::string* gen);
    std::string current_generation(const std::string& name) const;
    std::string write_token(const std::string& name);
    std::string write_atomic(const std::string& path, const std::string& text);

    const std::string dir;
    std::string work; // this store's directory of .incoming
    int lock_fd = -1; // holds work's .lock
    std::mutex lock; // one change of the store at a time (in this process)
};

} // namespace editiso

#endif
