/*
 * Performs ranged GETs on pooled curl handles and writes each body straight into the caller's
 * pieces of memory. While curl_easy_perform runs, the header callback parses the head, the first
 * body callback judges it, and nothing is copied unless that verdict is ok. The progress callback
 * ends transfers that stand still. Afterwards get() weighs the evidence in a fixed order: a stall,
 * no answer at all, the verdict on the head, then curl's code and the byte count. Threads share
 * only the idle handles and the request counter, both under the lock; a handle belongs to one
 * thread between take() and give().
 */
#include "fetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace upstream {

namespace {

// One transfer's state, seen by curl's callbacks.
struct transfer {
    response head;
    const validators* want = nullptr;
    uint64_t first = 0, total = 0;
    // Borrowed from get()'s caller, who keeps the vector and its memory alive for the whole
    // transfer.
    const std::vector<piece>* into = nullptr;
    size_t at = 0, off = 0; // the piece being filled, and how far
    uint64_t got = 0;
    bool checked = false;
    answer verdict; // set when the body was refused
    // The stall deadline: the moment the last byte came, and how long the
    // next may take.
    std::chrono::steady_clock::time_point moved = std::chrono::steady_clock::now();
    // Starts at -1, which no byte count equals, so the first progress call restarts the stall
    // clock.
    curl_off_t seen = -1;
    std::chrono::seconds patience{30};
    bool stalled = false;
};

// The verdict on a response's head, before its body is taken: ok when it is
// the 206 asked for, of the contents t.want describes.
answer judge(const transfer& t)
{
    answer a;
    a.seen = t.head.seen;
    const int st = t.head.status;
    const std::string mismatch = t.want ? t.want->mismatch(t.head.seen) : std::string();
    // Both ends of the range are inclusive: 100 bytes from 200 on must be answered as 200 to 299.
    if (st == 206 && t.head.ranged && t.head.first == t.first &&
        t.head.last == t.first + t.total - 1 && mismatch.empty()) {
        a.what = outcome::ok;
    } else if (st == 206) {
        a.what = mismatch.empty() ? outcome::failed : outcome::changed;
        a.why = mismatch.empty() ? "answered another range than asked for" : mismatch;
    } else if (st == 200) {
        a.what = mismatch.empty() ? outcome::ignores_range : outcome::changed;
        a.why = mismatch.empty() ? "the server ignores Range requests (it answered 200 with "
                                   "the whole file to a ranged GET)"
                                 : mismatch;
    } else if (st == 412 || (st == 416 && t.want)) {
        // A 416 means a change only when validators are held: the range lay within the length
        // known then. On a first request it falls through to the last branch and fails.
        a.what = outcome::changed;
        a.why = st == 412 ? "its validators no longer match (412)" : "it is shorter now (416)";
    } else {
        // Server errors, 408 and 429 may pass with time, so they are worth a retry; a 404 or 403
        // is final.
        a.what = st >= 500 || st == 408 || st == 429 ? outcome::transient : outcome::failed;
        a.why = "HTTP status " + std::to_string(st);
    }
    return a;
}

size_t on_header(char* data, size_t size, size_t n, void* p)
{
    // The data has no terminating null, so the length must be passed. With redirects the lines of
    // each response come through here, and head starts over at each status line.
    static_cast<transfer*>(p)->head.line(std::string(data, size * n));
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* p)
{
    transfer& t = *static_cast<transfer*>(p);
    const size_t len = size * n;
    // The head is complete once body bytes arrive, so one judgement serves all later calls.
    if (!t.checked) {
        t.checked = true;
        t.verdict = judge(t);
    }
    // got never exceeds total, so the subtraction cannot wrap. This check also keeps the copy loop
    // below from running past the last piece.
    if (t.verdict.what == outcome::ok && t.total - t.got < len)
        t.verdict = {outcome::failed, "sent more than the range asked for", t.head.seen};
    // A count other than len makes curl abort with a write error; get() reports the verdict
    // instead of that error.
    if (t.verdict.what != outcome::ok)
        return 0; // cut: not one byte more of it is taken
    // One chunk may span pieces. With 10-byte pieces and off at 8, a chunk of 5 puts 2 bytes at
    // the end of this piece and 3 at the start of the next.
    for (size_t done = 0; done < len;) {
        const piece& pc = (*t.into)[t.at];
        const size_t k = std::min(len - done, pc.len - t.off);
        memcpy(pc.at + t.off, data + done, k);
        done += k;
        t.off += k;
        if (t.off == pc.len) {
            ++t.at;
            t.off = 0;
        }
    }
    t.got += len;
    return len;
}

// Ends a transfer that received nothing for its patience.
int on_progress(void* p, curl_off_t, curl_off_t now, curl_off_t, curl_off_t)
{
    transfer& t = *static_cast<transfer*>(p);
    const auto clock = std::chrono::steady_clock::now();
    // Curl calls this regularly even when nothing arrives, so an unchanged count measures idle
    // time. Slow transfers live on as long as the count moves.
    if (now != t.seen) {
        t.seen = now;
        t.moved = clock;
    }
    t.stalled = clock - t.moved > t.patience;
    // Nonzero makes curl abort the transfer; the stalled flag tells get() why.
    return t.stalled ? 1 : 0;
}

// Tells connection troubles that may pass from lasting ones. Codes not listed, such as certificate
// errors, count as final.
bool transient_code(CURLcode c)
{
    switch (c) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_COULDNT_RESOLVE_HOST:
        return true;
    default:
        return false;
    }
}

} // namespace

fetcher::fetcher(std::string u, const options& o) : url(std::move(u)), opt(o)
{
    static std::once_flag once;
    // Curl's global setup must run once before any handle is made, even when several threads
    // construct fetchers.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

fetcher::~fetcher()
{
    // Only handles given back are freed here, so no get() may still be running.
    for (void* h : idle)
        curl_easy_cleanup(static_cast<CURL*>(h));
}

void* fetcher::take()
{
    {
        std::lock_guard<std::mutex> g(lock);
        ++sent;
        if (!idle.empty()) {
            // The handle returned last is reused first, as its connection is the likeliest to be
            // still open.
            void* h = idle.back();
            idle.pop_back();
            return h;
        }
    }
    CURL* h = curl_easy_init();
    if (!h)
        return nullptr;
    // The options from here on stay with the handle through every reuse; get() sets those that
    // differ by request.
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for timeouts, which would be unsafe with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 8L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(opt.timeout));
    // Curl skips the progress callback, and with it the stall deadline, unless this is 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "editiso");
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
    if (!opt.cacert.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, opt.cacert.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    return h;
}

void fetcher::give(void* h)
{
    std::lock_guard<std::mutex> g(lock);
    idle.push_back(h);
}

uint64_t fetcher::requests()
{
    std::lock_guard<std::mutex> g(lock);
    return sent;
}

answer fetcher::get(uint64_t first, const std::vector<piece>& into, const validators* v)
{
    transfer t;
    t.patience = std::chrono::seconds(opt.timeout);
    t.want = v;
    t.first = first;
    t.into = &into;
    for (const piece& p : into)
        t.total += p.len;
    CURL* h = static_cast<CURL*>(take());
    // An empty range has no last byte: first + total - 1 would lie before first. The handle still
    // goes back to the pool.
    if (!h || t.total == 0) {
        if (h)
            give(h);
        t.verdict.why = "cannot make a request";
        return t.verdict;
    }
    const std::string range = std::to_string(first) + "-" + std::to_string(first + t.total - 1);
    // Curl keeps only the pointer to this list, so it must outlive the transfer and is freed after
    // the handle has let go of it.
    curl_slist* headers = nullptr;
    if (v)
        for (const std::string& c : v->conditions())
            headers = curl_slist_append(headers, c.c_str());
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(h);
    // The list and the error buffer end with this call, while the handle lives on in the pool.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    give(h);
    // Comes first because curl reports a stall as an abort by callback, which transient_code would
    // call final.
    if (t.stalled) {
        t.verdict = {outcome::transient, "nothing received for " + std::to_string(opt.timeout) +
                                             " s (timed out)", t.head.seen};
        return t.verdict;
    }
    if (!t.checked && rc != CURLE_OK && t.head.status == 0) { // no answer at all
        t.verdict.what = transient_code(rc) ? outcome::transient : outcome::failed;
        t.verdict.why = error[0] ? error : curl_easy_strerror(rc);
        return t.verdict;
    }
    if (!t.checked) // no body came: judge the head alone
        t.verdict = judge(t);
    if (t.verdict.what != outcome::ok)
        return t.verdict;
    // The head was right but the body was not whole. A clean end with too few bytes counts as
    // transient, like a cut connection.
    if (rc != CURLE_OK || t.got != t.total) {
        t.verdict.what = transient_code(rc) || rc == CURLE_OK ? outcome::transient : outcome::failed;
        t.verdict.why = rc != CURLE_OK ? std::string(error[0] ? error : curl_easy_strerror(rc))
                                       : "the response ended early";
    }
    return t.verdict;
}

} // namespace upstream
