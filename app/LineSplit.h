// Cutting a typed line into PRIVMSG texts that each fit one relayed IRC line.
#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <vector>

#include "Codec.h"

// An IRC line is at most 512 bytes with its CR LF. A server relays our PRIVMSG to others as
// ":nick!user@host PRIVMSG target :text", so the room for the text is what remains of the 512
// bytes after that prefix, the command, the target and the CR LF.
//
// AOwnAddress is our "user@host" as the server reports it (empty when not known yet); then the
// budget assumes the longest usual form, a 10-byte user name and a 63-byte host name.
std::size_t PrivMsgTextBudget(const std::string& ANick, const std::string& AOwnAddress,
                              const std::string& ATarget);

// Cuts AText into pieces whose bytes in ACodec's code page are at most AMaxBytes each, and
// returns those bytes. Pieces end at a character boundary (never inside a UTF-8 sequence or a
// surrogate pair, and between user-perceived characters where one fits), and after a blank when
// one lies in the last fifth of the piece; the blank stays at the end of its piece, so that the
// pieces together are the whole text. Every piece holds at least one character, even when that
// character alone is longer than AMaxBytes. An empty text gives one empty piece.
std::vector<std::string> SplitForSending(const QString& AText, std::size_t AMaxBytes,
                                         const TCodec& ACodec);
