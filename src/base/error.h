// The one error type of Terralyn: what went wrong, in a category a user can act on, with
// the path it concerns and the reason in words.
//
// How errors travel: an operation on a whole file or job (load a colour file, write an
// image, build or run a render job, resolve what a folder holds) throws Error. A step that
// fails routinely inside a large loop (one damaged chunk among millions) returns a Status
// instead, holding the same Error, so that the loop pays nothing for exceptions; the loop
// counts such failures and keeps the first for the user. Front ends catch Error in one
// place each: the command line prints it and exits non-zero, the desktop shows it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

enum class ErrorKind {
  NotFound,     // a file, folder, world or dimension that is not there
  Unreadable,   // there, but cannot be read (permissions, a folder where a file belongs, I/O)
  BadData,      // read, but its content is damaged or invalid
  Unsupported,  // valid, but of a kind Terralyn does not handle
  Cancelled,    // the user stopped it
  WriteFailed,  // an output could not be written (full disk, no permission, missing folder)
};

// "not found", "unreadable", "bad data", "unsupported", "cancelled", "write failed".
const char* errorKindName(ErrorKind kind);

class Error : public std::runtime_error {
public:
  // what() is "path: reason", or the reason alone without a path.
  Error(ErrorKind kind, std::string path, std::string reason);

  ErrorKind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

private:
  ErrorKind kind_;
  std::string path_;
  std::string reason_;
};

// The system's words for an errno value ("No such file or directory").
std::string systemReason(int errnum);

// The outcome of a step that returns its error: success, or the Error that stopped it.
// Converts to true on success, so `if (!step()) ...` reads naturally.
class Status {
public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}

  explicit operator bool() const { return !error_; }
  bool ok() const { return !error_; }
  const Error& error() const { return *error_; }  // only when !ok()

private:
  std::optional<Error> error_;
};
