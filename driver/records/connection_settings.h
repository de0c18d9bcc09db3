// What the driver and the DSN setup library exchange: the connection
// settings record of a prompt (dsn_complete_info) and of a connection test
// (driver_test); the names of a data source's keys come with it. The two
// libraries are built apart, so this header depends on nothing but the key
// names and the record's layout is fixed byte for byte.
#pragma once

#include "dsn_keys.h"

#include <cstddef>
#include <cstdint>

enum { CONNECTION_SETTINGS_TEXT = 1024 }; // bytes of a text field, its NUL included

// Whoever makes one fills it with zeros first. Texts are NUL-terminated and
// at most 1023 characters long; flags are 0 (off) or non-zero (on).
struct ConnectionSettings {
    char dsn[CONNECTION_SETTINGS_TEXT];
    char user[CONNECTION_SETTINGS_TEXT];
    char password[CONNECTION_SETTINGS_TEXT];
    char server[CONNECTION_SETTINGS_TEXT]; // host, optionally ":" and a port
    char database[CONNECTION_SETTINGS_TEXT];
    char md_user[CONNECTION_SETTINGS_TEXT];
    char md_password[CONNECTION_SETTINGS_TEXT];
    char md_server[CONNECTION_SETTINGS_TEXT];
    char md_database[CONNECTION_SETTINGS_TEXT];
    char auth_source[CONNECTION_SETTINGS_TEXT];
    int32_t unused_1;
    int32_t default_wide;
    int32_t ignore_auth;
    int32_t unused_2;
    int32_t srv_dns;
    int32_t md_srv_dns;
    char logfile[CONNECTION_SETTINGS_TEXT];
    int32_t logging;                        // the driver writes 1, the setup library 31
    char preview[CONNECTION_SETTINGS_TEXT]; // rows sampled per collection, as text
    int32_t ssl;
    int32_t sasl;
    int32_t weak_cert_validation;
    char pem_file[CONNECTION_SETTINGS_TEXT];
    char pem_pwd[CONNECTION_SETTINGS_TEXT];
    char ca_file[CONNECTION_SETTINGS_TEXT];
    char ca_dir[CONNECTION_SETTINGS_TEXT];
    char crl_file[CONNECTION_SETTINGS_TEXT];
    unsigned char unused_3[8];
};

static_assert(sizeof(ConnectionSettings) == 17456);
static_assert(offsetof(ConnectionSettings, user) == 1024);
static_assert(offsetof(ConnectionSettings, password) == 2048);
static_assert(offsetof(ConnectionSettings, server) == 3072);
static_assert(offsetof(ConnectionSettings, database) == 4096);
static_assert(offsetof(ConnectionSettings, md_user) == 5120);
static_assert(offsetof(ConnectionSettings, md_password) == 6144);
static_assert(offsetof(ConnectionSettings, md_server) == 7168);
static_assert(offsetof(ConnectionSettings, md_database) == 8192);
static_assert(offsetof(ConnectionSettings, auth_source) == 9216);
static_assert(offsetof(ConnectionSettings, unused_1) == 10240);
static_assert(offsetof(ConnectionSettings, default_wide) == 10244);
static_assert(offsetof(ConnectionSettings, ignore_auth) == 10248);
static_assert(offsetof(ConnectionSettings, unused_2) == 10252);
static_assert(offsetof(ConnectionSettings, srv_dns) == 10256);
static_assert(offsetof(ConnectionSettings, md_srv_dns) == 10260);
static_assert(offsetof(ConnectionSettings, logfile) == 10264);
static_assert(offsetof(ConnectionSettings, logging) == 11288);
static_assert(offsetof(ConnectionSettings, preview) == 11292);
static_assert(offsetof(ConnectionSettings, ssl) == 12316);
static_assert(offsetof(ConnectionSettings, sasl) == 12320);
static_assert(offsetof(ConnectionSettings, weak_cert_validation) == 12324);
static_assert(offsetof(ConnectionSettings, pem_file) == 12328);
static_assert(offsetof(ConnectionSettings, pem_pwd) == 13352);
static_assert(offsetof(ConnectionSettings, ca_file) == 14376);
static_assert(offsetof(ConnectionSettings, ca_dir) == 15400);
static_assert(offsetof(ConnectionSettings, crl_file) == 16424);

// The setup library's prompt: fills the record from what the user confirmed
// and returns 0, or returns 100 when the user cancelled.
typedef int (*dsn_complete_info_fn)(void* connection, void* window, ConnectionSettings* settings);
#define DSN_COMPLETE_INFO_EXPORT "dsn_complete_info"

// The driver's connection test: 0 when the endpoints answered, else 1; the
// message buffer receives a text for the user in either case.
typedef int (*driver_test_fn)(ConnectionSettings* settings, char* message, int32_t message_size);
#define DRIVER_TEST_EXPORT "driver_test"

// The name under which the driver is registered with the driver manager,
// and so the odbcinst.ini section that holds its Driver and Setup paths.
#define TV_DRIVER_NAME "Tervale MongoDB ODBC Driver"
