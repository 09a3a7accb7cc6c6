// libcurl reached through the lazily loaded library: every kind of option
// argument (number, text, list, callback, object, 64-bit size) and of info
// answer arrives intact, over the easy and the multi interface, against a
// loopback server.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/support/http_server.h"

namespace {

// Write callback: appends each chunk of size*count bytes to the std::string given as WRITEDATA and
// returns the full count, because libcurl aborts the transfer when a write callback returns less.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The result of one transfer. private_back becomes 1 when CURLINFO_PRIVATE hands back exactly the
// pointer stored with CURLOPT_PRIVATE, so the check still works after the pointed-to local is
// gone.
struct Outcome {
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string content_type;
    void* private_back = nullptr;
    std::string body;
};

// Runs `easy` to completion through a multi handle, as the image downloader does.
CURLcode run_multi(CURL* easy) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_FAILED_INIT;
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_FAILED_INIT;
    bool done = false;
    // Bounded at 2000 turns with each poll waiting at most 50 ms; if the DONE message never comes,
    // the result stays CURLE_FAILED_INIT.
    for (int turns = 0; !done && turns < 2000; ++turns) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        // Drains every queued message; only the DONE message for this easy handle carries the
        // transfer's result code.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                done = true;
            }
        }
        if (!done) curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    // Detached before the multi handle is freed, so fetch can still read info from the easy handle
    // and clean it up itself.
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return result;
}

Outcome fetch(const std::string& url, curl_off_t max_size, bool multi) {
    Outcome out;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        out.result = CURLE_FAILED_INIT;
        return out;
    }
    // The header list has to live through the transfer, so it is freed only after
    // curl_easy_cleanup.
    curl_slist* headers = curl_slist_append(nullptr, "X-Probe: lazy");
    int marker = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &out.body);
    // The address of a local is stored only to check that the same pointer comes back through
    // CURLINFO_PRIVATE; it is never dereferenced.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &marker);
    // Set only for positive limits; curl_off_t is 64-bit, so the 1 << 33 case passes a value that
    // does not fit in 32 bits.
    if (max_size > 0) curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, max_size);
    out.result = multi ? run_multi(easy) : curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
    char* type = nullptr;
    // Copied only when getinfo succeeds with a non-null pointer, because the string belongs to the
    // easy handle and is gone after cleanup.
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) out.content_type = type;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &out.private_back);
    if (out.private_back == &marker) out.private_back = reinterpret_cast<void*>(1);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return out;
}

TEST(LazyCurl, EveryArgumentKindReachesLibcurl) {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    const std::string body(5000, 'z');
    // Answers 400 unless the X-Probe header set through CURLOPT_HTTPHEADER arrived, so a lost
    // header list shows up as a wrong status.
    auto server = integration::HttpServer::start([&](const integration::HttpRequest& r) {
        if (r.header("X-Probe") != "lazy") return integration::HttpReply{400, "no probe header", "text/plain"};
        return integration::HttpReply{200, body, "text/x-probe"};
    });
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string url = (*server)->url("/probe");

    struct Case {
        const char* name;
        curl_off_t max_size;  // 0: no limit
        bool multi;
        CURLcode result;
        std::size_t body_bytes;
    };
    const Case cases[] = {
        {"easy, no limit", 0, false, CURLE_OK, 5000},
        {"multi, no limit", 0, true, CURLE_OK, 5000},
        // A 64-bit size that arrived as anything else would not stop this body.
        {"easy, size limit below the body", 4999, false, CURLE_FILESIZE_EXCEEDED, 0},
        {"multi, size limit below the body", 100, true, CURLE_FILESIZE_EXCEEDED, 0},
        {"easy, size limit above the body", curl_off_t{1} << 33, false, CURLE_OK, 5000},
    };
    // Every case expects status 200 and the probe content type; even for the size-limited ones the
    // headers were read before the limit stopped the body, which is why those cases expect no body
    // bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = fetch(url, c.max_size, c.multi);
        EXPECT_EQ(o.result, c.result) << curl_easy_strerror(o.result);
        EXPECT_EQ(o.status, 200);
        EXPECT_EQ(o.content_type, "text/x-probe");
        EXPECT_EQ(o.private_back, reinterpret_cast<void*>(1));
        EXPECT_EQ(o.body.size(), c.body_bytes);
    }
    EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
}

}  // namespace
