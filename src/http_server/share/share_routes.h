// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "http_server/service.h"
#include "os/socket.h"
#include "state/json.h"
#include "state/result.h"
#include "transport/http_request.h"

namespace ombrelin::http {

// The browser side of share links. A visitor opens the share page, types the share's extraction
// code, asks for the file, waits for the owner's approval where the share requires it, and
// downloads the file once with a token valid for 5 minutes.

// GET "/s" with the query "code", and GET "/s/" followed by the code: the share page.
Result<std::string> handle_share_query_page(ServiceContext& service, const HttpRequest& request);
Result<std::string> handle_share_code_page(ServiceContext& service, const HttpRequest& request);
// GET "/s/info?code=": the file's name and size, and whether the owner must approve.
Result<Json> handle_share_info(ServiceContext& service, const HttpRequest& request);
// GET "/s/submit?code=": a download token, or a request waiting for the owner's approval.
Result<Json> handle_share_submit(ServiceContext& service, const HttpRequest& request);
// GET "/s/approval-check?requestId=": the state of a request waiting for approval.
Result<Json> handle_share_approval_check(ServiceContext& service, const HttpRequest& request);
// GET "/s/dl/" followed by a token: the file, streamed from disk, or a JSON failure.
Status handle_share_download(ServiceContext& service, os::Socket& socket,
                             const HttpRequest& request);

// The file name as both parameters of Content-Disposition carry it: every byte but ASCII letters
// and digits as "%XX".
std::string encode_download_name(std::string_view name);
// The header block of a download of `size` bytes.
std::string download_head(std::string_view name, std::uint64_t size);

// Texts the share routes answer with.
namespace share_text {
inline constexpr std::string_view kNotFound = "提取码不存在或文件已被分享者撤回";
inline constexpr std::string_view kInactive = "该分享链接已被禁用";
inline constexpr std::string_view kFileMissing = "文件不存在";
inline constexpr std::string_view kRejected = "下载请求已被拒绝";
inline constexpr std::string_view kApprovalExpired = "审核超时，请重新提交";
inline constexpr std::string_view kApprovalUnknown = "请求已失效，请重新提交";
inline constexpr std::string_view kRateLimited = "请求过于频繁，请稍后再试";
}  // namespace share_text

}  // namespace ombrelin::http
