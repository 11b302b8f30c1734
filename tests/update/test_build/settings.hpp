#pragma once
// Forced into app_config.cpp for the updater's window test build: its three update
// settings are read from slots that the test writes into its own copy of the program
// (a loopback endpoint on a free port, a test CA, a key made for the run). The slots
// are writable data, so the compiler cannot take their text or length as known.
extern "C" char ovk_update_test_endpoint[];
extern "C" char ovk_update_test_public_key[];
extern "C" char ovk_update_test_ca_file[];

#define OVK_UPDATE_ENDPOINT static_cast<const char*>(ovk_update_test_endpoint)
#define OVK_UPDATE_PUBLIC_KEY static_cast<const char*>(ovk_update_test_public_key)
#define OVK_UPDATE_CA_FILE static_cast<const char*>(ovk_update_test_ca_file)
