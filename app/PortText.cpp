// Reading the port box.
#include "PortText.h"

#include "Convert.h"
#include "Exceptions.h"

TPortChoice ReadPortText(const std::string& AText) {
  if (AText.empty() || AText.front() != '+') return {StrToInt(AText), false};
  const std::string number = AText.substr(1);
  // The "+" is the TLS mark, so the number after it carries no sign of its own.
  const bool signed_ = !number.empty() && (number.front() == '+' || number.front() == '-');
  const std::optional<int> port = signed_ ? std::nullopt : TryStrToInt(number);
  if (!port) throw EConvertError("'" + AText + "' is not a valid integer value");
  return {*port, true};
}
