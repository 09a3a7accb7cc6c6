// Built against a library name that does not exist: every call fails the way
// libcurl reports failures, and the HTTP client built on it returns an error
// instead of crashing.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/http/http.h"

namespace {

TEST(LazyCurlMissing, CallsFailAsValues) {
    EXPECT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_FAILED_INIT);
    EXPECT_EQ(curl_easy_init(), nullptr);
    EXPECT_EQ(curl_multi_init(), nullptr);
    EXPECT_EQ(curl_slist_append(nullptr, "X: y"), nullptr);
    EXPECT_EQ(curl_easy_setopt(nullptr, CURLOPT_URL, "http://127.0.0.1/"), CURLE_FAILED_INIT);
    EXPECT_EQ(curl_easy_perform(nullptr), CURLE_FAILED_INIT);
    long status = 0;
    EXPECT_EQ(curl_easy_getinfo(nullptr, CURLINFO_RESPONSE_CODE, &status), CURLE_FAILED_INIT);
    EXPECT_EQ(curl_multi_perform(nullptr, nullptr), CURLM_BAD_HANDLE);
    EXPECT_EQ(curl_multi_info_read(nullptr, nullptr), nullptr);
    EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "libcurl could not be loaded");
    curl_easy_cleanup(nullptr);
    curl_slist_free_all(nullptr);
}

TEST(LazyCurlMissing, HttpRequestsFailWithAMessage) {
    lib::http::Request request;
    request.url = "http://127.0.0.1:9/";
    const lib::Result<lib::http::Response> r = lib::http::perform(request);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
}

}  // namespace
