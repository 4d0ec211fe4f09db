// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The owner's side of share links: "create-share-link", "get-share-links", "remove-share-link",
// "toggle-share-active", "update-share-property" and "resolve-share-approval". Each holds
// `AppState.db` for all its statements and announces a change with "share-list-updated".
void add_share_channels(ChannelTable& table);

// A new extraction code: 4 symbols drawn uniformly from "23456789abcdefghijkmnpqrstuvwxyz".
std::string new_extraction_code();

}  // namespace ombrelin::ipc
