/*
 * Puts errors into words: joins path and reason, names each kind and translates errno values.
 */
#include "base/error.h"

#include <cstring>
#include <system_error>

namespace {

std::string describe(const std::string& path, const std::string& reason) {
  return path.empty() ? reason : path + ": " + reason;
}

}  // namespace

const char* errorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::Unreadable: return "unreadable";
    case ErrorKind::BadData: return "bad data";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::WriteFailed: return "write failed";
  }
  // Reached only when kind holds a value outside the enumerators.
  return "error";
}

// The base is initialised before the members, so describe() reads both strings before they are
// moved from.
Error::Error(ErrorKind kind, std::string path, std::string reason)
    : std::runtime_error(describe(path, reason)), kind_(kind), path_(std::move(path)), reason_(std::move(reason)) {}

std::string systemReason(int errnum) { return std::generic_category().message(errnum); }
