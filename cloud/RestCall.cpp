/*
 * Maps a true answer to None, false to Refused and a std::exception to Raised, with ok left at its
 * initial false.
 */
#include "RestCall.h"

#include <exception>

#include "RestConvert.h"

TRestResult RunRestCall(const std::function<bool()>& Call) {
  TRestResult result;
  try {
    result.ok = Call();
  } catch (const std::exception& e) {
    result.error = corvane::cloud::ExcText(e);
    result.kind = TRestErrorKind::Raised;
    return result;
  }
  result.kind = result.ok ? TRestErrorKind::None : TRestErrorKind::Refused;
  return result;
}
