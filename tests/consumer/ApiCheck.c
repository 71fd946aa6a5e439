/* The client library from C, built with pkg-config's flags for icqmapi alone: with no client
 * running, every call fails at once and writes nothing. */
#include <ICQAPICalls.h>

#include <stdio.h>

int main(void) {
  int version = -1;
  if (ICQAPICall_GetVersion(&version) != FALSE || version != -1) {
    fprintf(stderr, "FAILED: GetVersion without a client: %d\n", version);
    return 1;
  }
  printf("icqmapi from C: all checks passed\n");
  return 0;
}
