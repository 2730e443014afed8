// libqrencode with one fixed mask: exported by the library but declared only in its internal
// header. The QR peer test and the codes benchmark compare our mask-0 matrices with it.
#pragma once

#include <qrencode.h>

extern "C" QRcode* QRcode_encodeMask(QRinput* input, int mask);  // NOLINT: the library's name
