// The slots of the updater's window test build. Each begins with a marker the test
// finds in the executable; it writes a value and a NUL there, at most 511 bytes.
// Unfilled, the endpoint is not HTTPS and the program refuses to start.
#include "settings.hpp"

extern "C" {
char ovk_update_test_endpoint[512] = "@ovk-update-slot:endpoint@";
char ovk_update_test_public_key[512] = "@ovk-update-slot:public-key@";
char ovk_update_test_ca_file[512] = "@ovk-update-slot:ca-file@";
}
