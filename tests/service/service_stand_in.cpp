// Stands in for the program in the sessions the service serves, in the tests of the service's
// pipe: it runs, whatever its arguments, until a signal ends it.
#include <unistd.h>

int main() {
  for (;;) ::pause();
}
