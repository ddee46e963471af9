/*
 * Empties login and token records in place and keeps a connection's error flag in step with its
 * error type.
 */
#include "UN_CustomTypes.h"

void TNewConnectionParam::SetErrorCode(const QString& errorType) {
  Error = false;
  ErrorType = errorType;
  Error = !ErrorType.isEmpty();
}

void CT_TOperatorInfo::Reset() {
  sOperatorRole.clear();
  sOperatorID.clear();
  sToken.clear();
  sIdMasterAccout.clear();
  ma_username.clear();
  firstname.clear();
  lastname.clear();
  username.clear();
  iToken_expires = 0;
  bOperatorIsAdmin = false;
}

void CT_TTokenRestApiInfo::ResetRestApiInfo() {
  sToken.clear();
  iToken_expires = 0;
  // Unlike the operator's Reset, this one also zeroes the start time.
  dToken_start = 0;
}
