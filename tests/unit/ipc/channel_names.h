// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>
#include <vector>

namespace ombrelin::testing {

// Every ipc_invoke channel the program serves, by area. An area's channels are added here when
// they are built; the walks over this list then check each of them.
inline const std::vector<std::string_view> kInvokeChannelNames = {
    // Stored data.
    "db:kv:get",
    "db:kv:set",
    "db:kv:delete",
    "db:groups:add",
    "db:chat:getAll",
    "db:files:update",
    "db:chat:clearAll",
    "db:transfers:add",
    "db:favorites:add",
    "db:groups:getAll",
    "db:groups:update",
    "db:groups:delete",
    "db:devices:getAll",
    "db:devices:upsert",
    "db:devices:delete",
    "db:chat:addMessage",
    "db:chat:getByDevice",
    "db:chat:addMessages",
    "db:chat:clearDevice",
    "db:transfers:getAll",
    "db:transfers:update",
    "db:transfers:delete",
    "db:favorites:getAll",
    "db:favorites:update",
    "db:favorites:delete",
    "db:devices:updateName",
    "db:chat:updateMessage",
    "db:chat:deleteMessage",
    "db:transfers:clearAll",
    "db:devices:upsertBatch",
    "db:devices:updateStatus",
    "db:transfers:clearDevice",
    "db:transfers:clearCompleted",
    "db:migrate:fromLocalStorage",
    // Settings.
    "set-e2e-enabled",
    "get-e2e-enabled",
    "set-storage-path",
    "set-stealth-mode",
    "set-prevent-sleep",
    "set-history-limit",
    "set-clipboard-sync",
    "set-auto-discovery",
    "set-e2e-personal-key",
    "set-show-unread-badge",
    "set-notification-sound",
    "set-delete-permanently",
    "set-chat-message-limit",
    "set-discovery-interval",
    "set-clipboard-file-sync",
    "set-allow-insecure-data",
    "set-file-transfer-window",
    "set-notification-details",
    "set-auto-update-device-ip",
    "set-skip-clipboard-history",
    "set-auto-write-received-clipboard",
    // Secondary windows.
    "open-chat-popup",
    "open-chat-search",
    "open-link-preview",
    "show-about-dialog",
    "open-image-preview",
    "open-device-details",
    "open-markdown-editor",
    // Window control.
    "window-show",
    "set-badge-count",
    "set-native-theme",
    "window-show-main",
    "window-set-focus",
    "window-get-position",
    "window-set-always-on-top",
    // The float widget.
    "open-float-widget",
    "close-float-widget",
    "is-float-widget-open",
    "float-widget-set-size",
    "update-float-widget-theme",
    "save-float-widget-position",
    "reset-float-widget-position",
    // Information, reset and fixed replies; "reset-all-data" restarts the program, so a walk
    // calls it last (after the device channels).
    "video:get-meta",
    "media:get-base",
    "get-app-version",
    "fetch-link-meta",
    "check-for-update",
    "get-current-device",
    "check-port-occupied",
    "get-active-transfers",
    // Devices and pairing.
    "probe-ip",
    "device-unbind",
    "send-pair-request",
    "fetch-device-info",
    "device-meta:update",
    "update-bound-devices",
    "check-device-heartbeat",
    "notify-device-list-changed",
    // Messages, texts and face-to-face mode.
    "send-f2f-text",
    "get-f2f-active",
    "set-f2f-active",
    "request-f2f-grant",
    "send-chat-message",
    "send-text-to-device",
    "reset-all-data",
    // Share links.
    "create-share-link",
    "get-share-links",
    "remove-share-link",
    "toggle-share-active",
    "update-share-property",
    "resolve-share-approval",
    // File transfers; without arguments none of them reaches a peer.
    "send-file",
    "send-files",
    "send-f2f-files",
    "pause-transfer",
    "resume-transfer",
    "cancel-transfer",
    "delete-device-files",
};

// Channels that reach the LAN (a scan sends broadcasts): served, but never called by a unit test,
// which runs in the machine's own network. Lab tests call them inside their namespaces.
inline const std::vector<std::string_view> kNetworkChannelNames = {
    "start-lan-scan",
};

// Names the pages call that no channel serves, and names just beside real ones.
inline const std::vector<std::string_view> kUnservedChannelNames = {
    "path-join",
    "exit-app",
    "set-device-name",
    "check-notification-permission",
    "db:kv",
    "DB:KV:GET",
    "db:kv:get ",
    " db:kv:get",
    "db:kv:get:x",
    "reset-all-data\n",
    "",
};

}  // namespace ombrelin::testing
