// SPDX-License-Identifier: Apache-2.0
// What every libcurl client of the tree shares: the process's one global
// set-up and a header list that frees itself.
#pragma once

#include <curl/curl.h>

#include <string>

namespace qxkit {

// curl_global_init is not thread-safe: once for the process, before any
// handle is made.
void InitCurl();

// Performs the request set up on curl, then takes its header list and
// error buffer off the handle (they live no longer than the caller). Empty
// when it was performed; else why not, in libcurl's words.
std::string PerformCurl(CURL* curl);

// A request's header lines; a line that cannot be added (no memory) is left
// out rather than losing the list.
struct CurlHeaderList {
    curl_slist* list = nullptr;
    CurlHeaderList() = default;
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;
    ~CurlHeaderList() { curl_slist_free_all(list); }
    void Add(const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    }
};

}  // namespace qxkit
