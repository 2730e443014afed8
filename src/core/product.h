// Product-wide settings shared by the printed outputs.
#pragma once

#include <string_view>

namespace core {

// The vendor's web address: printed on the test ticket, encoded in the test page's QR code.
inline constexpr std::string_view kVendorWebAddress = "https://kestrovia.com/";

}  // namespace core
