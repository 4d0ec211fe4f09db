// SPDX-License-Identifier: MIT
#include "ipc/secondary_windows.h"

#include "ipc/external_address.h"

namespace ombrelin::ipc {
namespace {

// Opens the program's smaller windows, each from a constant that gives its page, title and sizes.
// An opener turns its argument into a start message, builds the options with options_for and
// passes both through opened to open_or_reuse_window. The label, a prefix plus an optional id,
// decides what happens next: if a window with that label is open it gets the message and comes
// forward, otherwise a new one is created with the message queued. "open-link-preview" stands
// apart and hands its address to the system instead.
struct WindowKind {
  // The whole label for kinds opened without an id, which therefore have one window at a time.
  std::string_view label_prefix;
  std::string_view page;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
};

// Sizes run width, height, minimum width, minimum height: this window opens at 780 x 700 and
// shrinks to 500 x 500 at the least.
constexpr WindowKind kChatPopup{"chatPopup_", "chatPopup.html", "Chat Popup", 780, 700, 500, 500};
constexpr WindowKind kChatSearch{
    "chatSearch_", "chatSearch.html", "Chat Search", 860, 620, 640, 480};
constexpr WindowKind kImagePreview{
    "imagePreview", "imagePreview.html", "Image Preview", 900, 700, 600, 400};
constexpr WindowKind kDeviceDetails{
    "deviceDetails_", "deviceDetails.html", "Device Details", 420, 640, 360, 500};
constexpr WindowKind kMarkdownEditor{
    "markdownEditor_", "markdownEditor.html", "Markdown Editor", 1180, 820, 900, 640};
constexpr WindowKind kAbout{"about", "about.html", "关于Ombrelin", 280, 330, 0, 0};

// For the chat pop-up and the id "abc" the label is "chatPopup_abc"; without an id it is the
// prefix alone. Options not set here keep their defaults, and openers adjust them on the returned
// copy.
shell::WindowOptions options_for(const WindowKind& kind, std::string_view id = {}) {
  shell::WindowOptions options;
  options.label = std::string(kind.label_prefix) + std::string(id);
  options.page = std::string(kind.page);
  options.title = std::string(kind.title);
  options.width = kind.width;
  options.height = kind.height;
  options.min_width = kind.min_width;
  options.min_height = kind.min_height;
  return options;
}

std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
  return json_text(object, key).value_or(std::string(fallback));
}

// Unlike text_or this keeps a value of any type, so "images": null stays null; the fallback is for
// a missing key or a non-object.
Json member_or(const Json& object, std::string_view key, Json fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it == object.end() ? fallback : *it;
}

// The chat windows take the caller's object as it is, with their own "type".
Json typed_start_message(Json given, std::string_view type) {
  // A "type" from the caller is overwritten, so the page can rely on it. A value that is no object
  // goes through without one.
  if (given.is_object()) given["type"] = std::string(type);
  return given;
}

Result<Json> opened(shell::Shell& shell, shell::WindowOptions options,
                    const Json& start_message) {
  // In practice the failure is that of creating a window; reuse always reports success.
  if (auto done = open_or_reuse_window(shell, std::move(options), start_message); !done) {
    return done.failure();
  }
  return Json{{"success", true}};
}

Result<Json> open_chat_popup(ChannelContext& context, Args& args) {
  Json given = take_first_arg(args);
  // Read before `given` is moved into the start message. Calls without a "deviceId" share the one
  // window labelled with the bare prefix.
  const std::string id = text_or(given, "deviceId", "");
  return opened(context.shell, options_for(kChatPopup, id),
                typed_start_message(std::move(given), "init-chat-popup"));
}

// The prefix differs from the pop-up's, so both windows can be open for the same device.
Result<Json> open_chat_search(ChannelContext& context, Args& args) {
  Json given = take_first_arg(args);
  const std::string id = text_or(given, "deviceId", "");
  return opened(context.shell, options_for(kChatSearch, id),
                typed_start_message(std::move(given), "init-chat-search"));
}

Result<Json> open_image_preview(ChannelContext& context, Args& args) {
  const Json given = arg_value(args, 0);
  // This message carries no "type", unlike those of the other windows here. As the label is fixed,
  // a second call puts its images into the preview already open.
  const Json message{{"images", member_or(given, "images", Json::array())},
                     {"initialIndex", member_or(given, "initialIndex", 0)}};
  return opened(context.shell, options_for(kImagePreview), message);
}

Result<Json> open_device_details(ChannelContext& context, Args& args) {
  const Json given = arg_value(args, 0);
  const Json device = member_or(given, "device", nullptr);
  const Json message{{"device", device},
                     {"theme", text_or(given, "theme", "light")},
                     {"type", "init-device-details"}};
  // The id comes from inside "device", so each device gets its own window; a missing device is
  // sent as null and uses the bare prefix.
  shell::WindowOptions options = options_for(kDeviceDetails, text_or(device, "id", ""));
  // Counts only when the window is created; a reused window keeps the options it was made with.
  options.resizable = false;
  return opened(context.shell, std::move(options), message);
}

// The editor page takes a message of type "init-markdown-editor" and reads its "content",
// "pinned" and "theme".
Result<Json> open_markdown_editor(ChannelContext& context, Args& args) {
  const Json given = arg_value(args, 0);
  const Json pinned = member_or(given, "pinned", false);
  const Json message{{"content", member_or(given, "content", "")},
                     {"pinned", pinned.is_boolean() ? pinned : Json(false)},
                     {"theme", text_or(given, "theme", "light")},
                     {"type", "init-markdown-editor"}};
  // Editors with different ids stand side by side; calls without one meet in
  // "markdownEditor_default".
  return opened(context.shell, options_for(kMarkdownEditor, text_or(given, "id", "default")),
                message);
}

Result<Json> show_about_dialog(ChannelContext& context, Args& args) {
  const Json message{{"theme", text_or(arg_value(args, 0), "theme", "light")},
                     {"type", "init-about"}};
  shell::WindowOptions options = options_for(kAbout);
  options.resizable = false;
  // A new about window starts hidden; one that is already open is shown by open_or_reuse_window.
  options.visible = false;
  return opened(context.shell, std::move(options), message);
}

// Opens no window of the program. The reply is success even when there is no "url" or the address
// could not be opened.
Result<Json> open_link_preview(ChannelContext& context, Args& args) {
  if (const auto url = json_text(arg_value(args, 0), "url")) {
    (void)open_external_address(context.shell, *url);
  }
  return Json{{"success", true}};
}

}  // namespace

// The label is the only thing compared: on reuse the other options, such as title and size, are
// ignored.
Status open_or_reuse_window(shell::Shell& shell, shell::WindowOptions options,
                            const Json& start_message) {
  // The message is posted before the window comes forward. These three results are dropped, so a
  // caller learns of no failure on this path.
  if (shell.has_window(options.label)) {
    (void)shell.post_message(options.label, start_message);
    (void)shell.show_window(options.label);
    (void)shell.focus_window(options.label);
    return {};
  }
  // A window not yet created cannot be posted to, so the message travels in its options, after any
  // that the caller put there.
  options.start_messages.push_back(start_message);
  return shell.create_window(options);
}

// Every channel here replies with "success" true or fails with the shell's error; none returns the
// label of its window.
void add_secondary_window_channels(ChannelTable& table) {
  table.add("open-chat-popup", open_chat_popup)
      .add("open-chat-search", open_chat_search)
      .add("open-image-preview", open_image_preview)
      .add("open-device-details", open_device_details)
      .add("open-markdown-editor", open_markdown_editor)
      .add("show-about-dialog", show_about_dialog)
      .add("open-link-preview", open_link_preview);
}

}  // namespace ombrelin::ipc
