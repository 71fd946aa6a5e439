// A TTalvane from an installed package, against no running client: the client library
// answers FALSE at once, so the component reports version 0 and an unsent message.
#include <Talvane.h>
#include <TalvaneVersion.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#if !defined(EXPECTED_GENERATION) || !defined(EXPECTED_VERSION)
#error "EXPECTED_GENERATION and EXPECTED_VERSION must be defined"
#endif
static_assert(VCL_GENERATION == EXPECTED_GENERATION,
              "the component's usage requirements carry the wrong framework generation");
// The installed header and the CMake package must tell the same version, and the header's
// parts must make up its string.
static_assert(std::string_view(TALVANE_VERSION_STRING) == EXPECTED_VERSION,
              "TalvaneVersion.h and the package's version differ");
#define TALVANE_STR(x) #x
#define TALVANE_JOIN(a, b, c) TALVANE_STR(a) "." TALVANE_STR(b) "." TALVANE_STR(c)
static_assert(std::string_view(TALVANE_JOIN(TALVANE_VERSION_MAJOR, TALVANE_VERSION_MINOR,
                                            TALVANE_VERSION_PATCH)) == TALVANE_VERSION_STRING,
              "TALVANE_VERSION_MAJOR/MINOR/PATCH do not make up TALVANE_VERSION_STRING");
static_assert(TALVANE_VERSION == TALVANE_VERSION_OF(TALVANE_VERSION_MAJOR, TALVANE_VERSION_MINOR,
                                                    TALVANE_VERSION_PATCH));

namespace {

int failures = 0;

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

} // namespace

int main() {
  const char *socket = std::getenv("ICQMAPI_SOCKET");
  if (!socket || !*socket) {
    std::fprintf(stderr, "ICQMAPI_SOCKET must name a socket that does not exist\n");
    return 2;
  }

  try {
    TComponent owner(nullptr);
    auto *talvane = new TTalvane(&owner);
    Check(talvane->Owner() == &owner, "the component's owner is the one it was created on");
    Check(owner.ComponentCount() == 1 && owner.Components(0) == talvane,
          "the owner holds the component");

    const auto start = std::chrono::steady_clock::now();
    Check(talvane->GetVersion() == 0, "GetVersion without a client is 0");
    Check(talvane->SendMessage(1001, "Hello from the consumer") == FALSE,
          "SendMessage without a client is FALSE");
    Check(std::chrono::steady_clock::now() - start < std::chrono::seconds(5),
          "the calls without a client return at once");

    bool refused = false;
    try {
      TTalvane second(&owner);
    } catch (const EThereCanBeOnlyOne &) {
      refused = true;
    }
    Check(refused, "a second TTalvane is refused");
    Check(owner.ComponentCount() == 1, "the refused one never joined the owner");
  } catch (const Exception &e) {
    std::fprintf(stderr, "FAILED: exception: %s\n", e.Message.c_str());
    return 1;
  }

  // The owner destroyed its component, so a new one may be created.
  try {
    TTalvane again(nullptr);
    Check(again.GetVersion() == 0, "a component created after the first is destroyed works");
  } catch (const EThereCanBeOnlyOne &) {
    Check(false, "the owner's destruction released the only TTalvane");
  }

  if (failures == 0) std::printf("consumer of generation %d: all checks passed\n", VCL_GENERATION);
  return failures == 0 ? 0 : 1;
}
