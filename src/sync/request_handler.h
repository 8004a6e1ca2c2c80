#pragma once
// One sync request, from the token check to the answer.

#include <string>
#include <string_view>

#include "core/app.h"
#include "sync/http_request.h"
#include "sync/http_response.h"
#include "sync/http_server.h"

namespace quillmar::sync {

inline constexpr std::string_view kPingApp = "harrowick-desktop-catalog";
inline constexpr std::string_view kTokenHeader = "x-catalog-token";

// The answer to `request`. Every failure is an answer; nothing is logged.
HttpResponse answer_sync_request(const HttpRequest& request, const AppHandle& app,
                                 std::string_view token, std::string_view version);

// Answers the request on its connection; a failed send is dropped.
void handle_sync_request(ReceivedRequest request, const AppHandle& app, std::string_view token,
                         std::string_view version);

// Equal length and bytes, in time that does not depend on where they differ.
bool token_matches(std::string_view presented, std::string_view token);

}  // namespace quillmar::sync
