// The port box's text: a port number, with a leading "+" for TLS (the common convention).
#pragma once

#include <string>

struct TPortChoice {
  int Port = 0;
  bool TLS = false;
};

// "6667" is port 6667 in plain text; "+6697" is port 6697 over TLS with the peer verified. The
// number is read by the platform's strict conversion, which throws EConvertError with its
// message (naming the whole text) for anything else, "+" alone and "++6697" included.
TPortChoice ReadPortText(const std::string& AText);
