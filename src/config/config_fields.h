// The configuration's one key list: config.json, the web UI's safe copy and its save request
// all walk it, in this order (the order config.json is written in).
#pragma once

#include "config/config.h"
#include "core/json_fields.h"

namespace config {

// The token: views that leave the agent show only whether one is saved ("has_token").
inline constexpr unsigned kSecretField = 1;
// Chosen by the agent: a save request never sets it.
inline constexpr unsigned kAgentOwnedField = 2;

inline constexpr core::json::Field<Config> kConfigFields[] = {
    core::json::field<&Config::StoreURL>("store_url"),
    core::json::field<&Config::AuthToken>("auth_token", kSecretField),
    core::json::field<&Config::DeviceUID>("device_uid", kAgentOwnedField),
    core::json::field<&Config::OutputMode>("output_mode"),
    core::json::field<&Config::LANHost>("lan_host"),
    core::json::field<&Config::LANPort>("lan_port"),
    core::json::field<&Config::WindowsPrinterName>("windows_printer_name"),
    core::json::field<&Config::PollIntervalSec>("poll_interval_sec"),
    core::json::field<&Config::Autostart>("autostart"),
    core::json::field<&Config::UILang>("ui_lang"),
};

}  // namespace config
