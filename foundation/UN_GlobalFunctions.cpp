#include "UN_GlobalFunctions.h"

void GF_WriteLog(const QString& Text, bool WriteHovewer) {
  // The main log object does not exist yet in this build; texts are dropped.
  (void)Text;
  (void)WriteHovewer;
}
