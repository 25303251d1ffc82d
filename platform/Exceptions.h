// The exceptions that the platform and the engine raise, each carrying a message text.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// A socket call failed; the message is the system's text for the error.
class EIdSocketError : public Exception {
 public:
  using Exception::Exception;
  EIdSocketError(int AErrorCode, std::string AMessage)
      : Exception(std::move(AMessage)), FLastError(AErrorCode) {}
  int LastError() const noexcept { return FLastError; }

 private:
  int FLastError = 0;
};

class EIdReadTimeout : public Exception {
 public:
  EIdReadTimeout() : Exception("Read Timeout") {}
};

// The peer took no byte of what waited to be sent for the write time-out.
class EIdWriteTimeout : public Exception {
 public:
  EIdWriteTimeout() : Exception("Write timeout.") {}
};

class EIdReadLnMaxLineLengthExceeded : public Exception {
 public:
  EIdReadLnMaxLineLengthExceeded() : Exception("Max line length exceeded.") {}
};

class EIdConnClosedGracefully : public Exception {
 public:
  EIdConnClosedGracefully() : Exception("Connection Closed Gracefully.") {}
};

class EIdNotConnected : public Exception {
 public:
  EIdNotConnected() : Exception("Not Connected") {}
};

class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An index outside a list's bounds.
class EListError : public Exception {
 public:
  using Exception::Exception;
};
