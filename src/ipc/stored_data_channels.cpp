// SPDX-License-Identifier: MIT
#include "ipc/stored_data_channels.h"

#include <span>

#include "db/device_store.h"
#include "db/favorite_store.h"
#include "db/file_store.h"
#include "db/message_store.h"
#include "db/settings.h"
#include "db/transfer_store.h"
#include "ipc/db_channel.h"
#include "ipc/settings_channels.h"
#include "state/log.h"
#include "tray/tray_state.h"

namespace ombrelin::ipc {
namespace {

constexpr std::string_view kDeviceNameKey = "deviceName";

using db::Connection;

std::span<const Json> elements_of(const Json& array) {
  return array.get_ref<const Json::array_t&>();
}

// A file record for the "filePath" of a transfer or transfer patch; the record then points at it.
// A failure is dropped: the record is stored without "fileId".
void prepare_file(Connection& db, Json& record) {
  const auto path = json_text(record, "filePath");
  if (!path) return;
  auto file_id = db::upsert_file_record(db, *path, json_text(record, "name"),
                                        json_text(record, "mimeType"), json_i64(record, "size"));
  if (file_id) record["fileId"] = std::move(*file_id);
}

// A text transfer points at the shared row of its content; any other at its file.
void prepare_transfer(Connection& db, Json& transfer) {
  if (json_text(transfer, "type") != "text") {
    prepare_file(db, transfer);
    return;
  }
  auto text_id = db::ensure_text_record(db, json_text(transfer, "content").value_or(""));
  if (text_id) transfer["textId"] = std::move(*text_id);
}

// The import of the pages' older browser-stored data. Each member is written in one transaction of
// its own, in a fixed order. An element that cannot be stored (a device without id, a group whose
// name another group has, ...) is skipped with a log line naming its member and position, and the
// rest goes on; only a failure that ends the transaction itself ends the import. What was written
// stays, and a second run writes the same rows again.
// What was skipped is also answered (`not_stored`), so that the page keeps those elements in its
// own copy rather than dropping them: a list member gives the positions of its skipped elements,
// "chatMessages" the same per conversation, "kv" the skipped keys; a member (or conversation) of
// another type gives true.
class Import {
 public:
  Import(Connection& db, AppState& state, const ChannelContext& caller)
      : db_(db), state_(state), caller_(caller) {}

  const Json& not_stored() const { return not_stored_; }

  Status run(const Json& data) {
    if (!data.is_object()) return {};
    if (auto done = import_list(data, "devices", db::upsert_device); !done) return done;
    if (auto done = import_list(data, "transfers", db::upsert_transfer); !done) return done;
    if (auto done = import_list(data, "favorites", db::upsert_favorite); !done) return done;
    if (auto done = import_list(data, "groups", db::upsert_group); !done) return done;
    if (auto done = import_chats(data); !done) return done;
    return import_key_values(data);
  }

 private:
  using Store = Status (*)(Connection&, const Json&);

  // The member when it has the JSON type asked for; a member of another type is logged.
  const Json* member(const Json& data, std::string_view name, Json::value_t type) {
    const auto it = data.find(name);
    if (it == data.end()) return nullptr;
    if (it->type() == type) return &*it;
    skipped(name, std::string("not ") + (type == Json::value_t::array ? "an array" : "an object"));
    not_stored_[std::string(name)] = true;
    return nullptr;
  }

  static void skipped(std::string_view where, std::string_view why) {
    log_out("[db] Migration skipped " + std::string(where) + ": " + std::string(why));
  }

  static std::string position(std::string_view list, std::size_t index) {
    return std::string(list) + "[" + std::to_string(index) + "]";
  }

  // Stores one element; a failure that leaves the transaction open is the element's alone, and
  // its position goes to `skipped_at`.
  Status import_element(const Json& element, Store store, const std::string& where,
                        std::size_t index, Json& skipped_at) {
    const Status stored = store(db_, element);
    if (stored || !db_.in_transaction()) return stored;
    skipped(where, stored.error());
    skipped_at.push_back(index);
    return {};
  }

  // The positions of the skipped elements go to `report`, when there are any.
  Status import_elements(std::span<const Json> elements, Store store, std::string_view list,
                         Json& report) {
    Json skipped_at = Json::array();
    for (std::size_t index = 0; index < elements.size(); ++index) {
      const std::string where = position(list, index);
      if (auto done = import_element(elements[index], store, where, index, skipped_at); !done) {
        return done;
      }
    }
    if (!skipped_at.empty()) report = std::move(skipped_at);
    return {};
  }

  Status import_list(const Json& data, std::string_view name, Store store) {
    const Json* list = member(data, name, Json::value_t::array);
    if (list == nullptr || list->empty()) return {};
    Json report;
    const Status done = db::in_one_transaction(
        db_, [&] { return import_elements(elements_of(*list), store, name, report); });
    if (done && !report.is_null()) not_stored_[std::string(name)] = std::move(report);
    return done;
  }

  // Every conversation of "chatMessages" in one transaction, in ascending order of device id.
  Status import_chats(const Json& data) {
    const Json* chats = member(data, "chatMessages", Json::value_t::object);
    if (chats == nullptr || chats->empty()) return {};
    Json report = Json::object();
    const Status done = db::in_one_transaction(db_, [&]() -> Status {
      for (const auto& [device_id, messages] : chats->items()) {
        const std::string list = "chatMessages[" + to_json_text(device_id) + "]";
        if (!messages.is_array()) {
          skipped(list, "not an array");
          report[device_id] = true;
          continue;
        }
        Json skipped_in_list;
        if (auto stored =
                import_elements(elements_of(messages), db::upsert_message, list, skipped_in_list);
            !stored) {
          return stored;
        }
        if (!skipped_in_list.is_null()) report[device_id] = std::move(skipped_in_list);
      }
      return {};
    });
    if (done && !report.empty()) not_stored_["chatMessages"] = std::move(report);
    return done;
  }

  // The own device name follows a stored "deviceName" once the settings are committed.
  Status import_key_values(const Json& data) {
    const Json* key_values = member(data, "kv", Json::value_t::object);
    if (key_values == nullptr || key_values->empty()) return {};
    std::optional<std::string> device_name;
    Json skipped_keys = Json::array();
    const Status done = db::in_one_transaction(db_, [&]() -> Status {
      for (const auto& [key, value] : key_values->items()) {
        const std::string where = "kv[" + to_json_text(key) + "]";
        if (!value.is_string()) {
          skipped(where, "not a text");
          skipped_keys.push_back(key);
          continue;
        }
        // The import writes settings as "db:kv:set" does, under the same rule for the personal key.
        if (auto writable = personal_key_writable(caller_, key); !writable) {
          skipped(where, writable.error());
          skipped_keys.push_back(key);
          continue;
        }
        const std::string& text = value.get_ref<const std::string&>();
        const Status stored = db::store_setting(db_, key, text);
        if (!stored && !db_.in_transaction()) return stored;
        if (!stored) {
          skipped(where, stored.error());
          skipped_keys.push_back(key);
          continue;
        }
        db::note_setting_written(state_, db_, key);
        if (key == kDeviceNameKey) {
          device_name = text;
        }
      }
      return {};
    });
    if (done && !skipped_keys.empty()) not_stored_["kv"] = std::move(skipped_keys);
    if (done && device_name) return set_own_device_name(state_, *device_name);
    return done;
  }

  Connection& db_;
  AppState& state_;
  const ChannelContext& caller_;
  Json not_stored_ = Json::object();
};

// Key/value writers keep the own device name in step once the connection is released.
Result<Json> after_key_value_write(AppState& state, std::string_view key, const Status& written,
                                   std::string_view new_name) {
  if (!written) return written.failure();
  if (key == kDeviceNameKey) {
    if (auto named = set_own_device_name(state, new_name); !named) return named.failure();
  }
  return Json(nullptr);
}

Result<Json> kv_get(Connection& db, Args& args) {
  auto stored = db::read_setting(db, arg_text(args, 0));
  if (!stored) return stored.failure();
  return *stored ? Json(std::move(**stored)) : Json(nullptr);
}

// Only the main window's settings view shows the personal key; a page of any other window
// (a chat popup showing a peer's content, say) never reads it, whatever the page itself checks.
Result<Json> kv_get_from_window(ChannelContext& context, Args& args) {
  static const Channel read = db_reader(kv_get);
  if (arg_text(args, 0) == db::kPersonalKeySetting && context.window != shell::kMainWindow) {
    return fail("the personal key is not readable from this window");
  }
  return read(context, args);
}

Result<Json> kv_set(ChannelContext& context, Args& args) {
  const std::string key = arg_text(args, 0);
  if (auto writable = personal_key_writable(context, key); !writable) return writable.failure();
  const std::string value = arg_text(args, 1);
  const Status written = context.state.db.with([&](Connection& db) -> Status {
    if (auto stored = db::store_setting(db, key, value); !stored) return stored;
    db::note_setting_written(context.state, db, key);
    return {};
  });
  return after_key_value_write(context.state, key, written, value);
}

Result<Json> kv_delete(ChannelContext& context, Args& args) {
  const std::string key = arg_text(args, 0);
  if (auto writable = personal_key_writable(context, key); !writable) return writable.failure();
  const Status deleted = context.state.db.with([&](Connection& db) -> Status {
    if (auto gone = db::delete_setting(db, key); !gone) return gone;
    db::note_setting_written(context.state, db, key);
    return {};
  });
  return after_key_value_write(context.state, key, deleted, "");
}

void add_key_value_channels(ChannelTable& table) {
  table.add("db:kv:get", kv_get_from_window);
  table.add("db:kv:set", kv_set);
  table.add("db:kv:delete", kv_delete);
}

void add_device_channels(ChannelTable& table) {
  table.add("db:devices:getAll",
            db_reader([](Connection& db, Args&) { return db::list_devices(db); }));
  table.add("db:devices:upsert", db_writer([](Connection& db, Args& args) {
              return db::upsert_device(db, take_first_arg(args));
            }));
  table.add("db:devices:upsertBatch", db_writer([](Connection& db, Args& args) {
              return db::upsert_devices(db, take_list_arg(args, 0));
            }));
  table.add("db:devices:delete", db_writer([](Connection& db, Args& args) {
              return db::delete_device(db, arg_text(args, 0));
            }));
  table.add("db:devices:updateName", db_writer([](Connection& db, Args& args) {
              return db::update_device_name(db, arg_text(args, 0), arg_text(args, 1));
            }));
  table.add("db:devices:updateStatus", db_writer([](Connection& db, Args& args) {
              std::optional<std::string> address;
              if (args.size() > 2 && args[2].is_string()) address = args[2].get<std::string>();
              return db::update_device_status(db, arg_text(args, 0), arg_text(args, 1), address);
            }));
}

// The whole history, or with a positive whole number as its argument only that many of the newest
// messages of each device: what a page shows first, before it reads the rest.
Result<std::vector<db::MessageRow>> read_chat_history(Connection& db, Args& args) {
  const Json newest = arg_value(args, 0);
  if (newest.is_number_integer() && newest.get<std::int64_t>() > 0) {
    return db::read_newest_messages(db, newest.get<std::int64_t>());
  }
  return db::read_all_messages(db);
}

void add_chat_channels(ChannelTable& table) {
  table.add("db:chat:getAll", rows_reader(read_chat_history, db::messages_by_device));
  table.add("db:chat:getByDevice",
            rows_reader([](Connection& db,
                           Args& args) { return db::read_device_messages(db, arg_text(args, 0)); },
                        db::message_list));
  table.add("db:chat:addMessage", db_writer([](Connection& db, Args& args) {
              return db::upsert_message(db, take_first_arg(args));
            }));
  table.add("db:chat:addMessages", db_writer([](Connection& db, Args& args) {
              return db::upsert_messages(db, take_list_arg(args, 0));
            }));
  table.add("db:chat:updateMessage", db_writer([](Connection& db, Args& args) {
              return db::update_message(db, arg_text(args, 0), arg_value(args, 1));
            }));
  table.add("db:chat:deleteMessage", db_writer([](Connection& db, Args& args) {
              return db::delete_message(db, arg_text(args, 0));
            }));
  table.add("db:chat:clearDevice", db_writer([](Connection& db, Args& args) {
              return db::clear_device_messages(db, arg_text(args, 0));
            }));
  table.add("db:chat:clearAll",
            db_writer([](Connection& db, Args&) { return db::clear_messages(db); }));
  table.add("db:files:update", db_writer([](Connection& db, Args& args) {
              return db::update_file_by_path(db, take_first_arg(args));
            }));
}

void add_transfer_channels(ChannelTable& table) {
  table.add("db:transfers:getAll",
            db_reader([](Connection& db, Args&) { return db::list_transfers(db); }));
  table.add("db:transfers:add", db_writer([](Connection& db, Args& args) {
              Json transfer = take_first_arg(args);
              prepare_transfer(db, transfer);
              return db::upsert_transfer(db, transfer);
            }));
  table.add("db:transfers:update", db_writer([](Connection& db, Args& args) {
              Json patch = arg_value(args, 1);
              prepare_file(db, patch);
              return db::update_transfer(db, arg_text(args, 0), patch);
            }));
  table.add("db:transfers:delete", db_writer([](Connection& db, Args& args) {
              return db::delete_transfer(db, arg_text(args, 0));
            }));
  table.add("db:transfers:clearDevice", db_writer([](Connection& db, Args& args) {
              return db::clear_device_transfers(db, arg_text(args, 0));
            }));
  table.add("db:transfers:clearCompleted",
            db_writer([](Connection& db, Args&) { return db::clear_completed_transfers(db); }));
  table.add("db:transfers:clearAll",
            db_writer([](Connection& db, Args&) { return db::clear_transfers(db); }));
}

void add_favorite_channels(ChannelTable& table) {
  table.add("db:favorites:getAll",
            db_reader([](Connection& db, Args&) { return db::list_favorites(db); }));
  table.add("db:favorites:add", db_writer([](Connection& db, Args& args) {
              return db::upsert_favorite(db, take_first_arg(args));
            }));
  table.add("db:favorites:update", db_writer([](Connection& db, Args& args) {
              return db::update_favorite(db, arg_text(args, 0), arg_value(args, 1));
            }));
  table.add("db:favorites:delete", db_writer([](Connection& db, Args& args) {
              return db::delete_favorite(db, arg_text(args, 0));
            }));
  table.add("db:groups:getAll",
            db_reader([](Connection& db, Args&) { return db::list_groups(db); }));
  table.add("db:groups:add", db_writer([](Connection& db, Args& args) {
              return db::upsert_group(db, take_first_arg(args));
            }));
  table.add("db:groups:update", db_writer([](Connection& db, Args& args) {
              return db::update_group(db, arg_text(args, 0), arg_value(args, 1));
            }));
  table.add("db:groups:delete", db_writer([](Connection& db, Args& args) {
              return db::delete_group(db, arg_text(args, 0));
            }));
}

// One hold of the connection for the whole import; the device name is set while it is held, the
// database lock being the first of the two. Null when everything was stored, else
// {"notStored": what was not}.
Result<Json> migrate(ChannelContext& context, Args& args) {
  const Json data = take_first_arg(args);
  auto not_stored = context.state.db.with([&](Connection& db) -> Result<Json> {
    Import import(db, context.state, context);
    if (auto done = import.run(data); !done) return done.failure();
    return import.not_stored();
  });
  if (!not_stored) return not_stored.failure();
  if (not_stored->empty()) return Json(nullptr);
  return Json{{"notStored", std::move(*not_stored)}};
}

}  // namespace

Status set_own_device_name(AppState& state, std::string_view stored_name) {
  auto name = state.device_name.write();
  if (!name) return name.failure();
  **name = tray::resolve_device_name(stored_name);
  return {};
}

void add_stored_data_channels(ChannelTable& table) {
  add_key_value_channels(table);
  add_device_channels(table);
  add_chat_channels(table);
  add_transfer_channels(table);
  add_favorite_channels(table);
  table.add("db:migrate:fromLocalStorage", migrate);
}

}  // namespace ombrelin::ipc
