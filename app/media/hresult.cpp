/*
 * Turns a result into a sentence. The codes the header names get fixed texts. A result carrying
 * the 0x10000000 bit that HRESULT_FROM_NT sets has that bit removed and is named as a driver
 * status. Anything else is just "Error". errorMessage appends the code in unpadded uppercase hex,
 * so E_FAIL reads "Unspecified error ($80004005)." and S_FALSE reads "Error ($1).".
 */
#include "media/hresult.h"

#include "ks/protocol.h"

namespace media {

QString errorText(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x80004005u:
      return QStringLiteral("Unspecified error");
    case 0x80004002u:
      return QStringLiteral("No such interface supported");
    case 0x80004003u:
      return QStringLiteral("Invalid pointer");
    case 0x80070057u:
      return QStringLiteral("The parameter is incorrect");
    case 0x80040209u:
      return QStringLiteral(
          "The operation cannot be performed because the pins are not "
          "connected");
    case 0x80040263u:
      return QStringLiteral("No capture hardware is available");
    default:
      break;
  }
  if (static_cast<uint32_t>(hr) & 0x10000000u) {
    const auto status = static_cast<NTSTATUS>(static_cast<uint32_t>(hr) & ~0x10000000u);
    return QStringLiteral("The device reported %1")
        .arg(QString::fromStdString(ks::StatusName(status)));
  }
  return QStringLiteral("Error");
}

QString errorMessage(HRESULT hr) {
  return errorText(hr) + QStringLiteral(" ($") +
         QString::number(static_cast<uint32_t>(hr), 16).toUpper() + QStringLiteral(").");
}

}  // namespace media
