#ifndef OV_IMPORT_H
#define OV_IMPORT_H
/* The import component's interface: the library ComponentForImport.so that the QC database product
 * installs in its install folder, and that the suite loads (programs/ovimport-host for the
 * desktop programs, the acquisition service for bidirectional devices).
 *
 * Plain C, fixed once; a component reports ov_import_abi_version() == 1.
 *   - Texts are UTF-8, NUL-terminated. Texts a component returns from ov_import_string_import are
 *     freed with ov_import_free_text; the text of ov_import_last_error belongs to the instance and
 *     stays valid until its next call.
 *   - No exception crosses the interface; a failure is a result ("raised": -1 or NULL) and
 *     ov_import_last_error says why: its first line is the kind, the rest the message.
 *   - A component keeps no process-wide state: several instances may live in one process, each used
 *     by one thread at a time.
 *
 * ov_import_set_connection_string takes a connection string of the forms the suite writes for the
 * component (the import form, or a bidirectional device's `ImportConnectionString`).
 * ov_import_file_import imports a file (flag: 1); ov_import_desktop_file_import likewise, used
 * when the QC product's desktop database is in use. Both return 1 when the file was imported
 * (rejected lines included), 0 when it was not, -1 when an error was raised.
 * ov_import_string_import imports one point line and returns a report; NULL when raised.
 *
 * Optional members, looked up by name: ov_import_set_delivery_id makes the next file or string
 * import record `id` in its own transaction; a file import whose id is recorded already does
 * nothing and reports success, a string import whose id is recorded stores nothing and returns the
 * report that import returned. ov_import_delivered tells whether an id is recorded (1, 0, -1
 * raised). */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(OV_IMPORT_BUILDING_COMPONENT)
#define OV_IMPORT_EXPORT __attribute__((visibility("default")))
#else
#define OV_IMPORT_EXPORT
#endif

#define OV_IMPORT_ABI_VERSION 1

typedef struct ov_import ov_import;

OV_IMPORT_EXPORT int ov_import_abi_version(void);
OV_IMPORT_EXPORT ov_import* ov_import_create(void);
OV_IMPORT_EXPORT void ov_import_destroy(ov_import* c);
OV_IMPORT_EXPORT int ov_import_set_connection_string(ov_import* c, const char* s);
OV_IMPORT_EXPORT int ov_import_set_line_import(ov_import* c, int on);
OV_IMPORT_EXPORT int ov_import_file_import(ov_import* c, const char* path, int flag);
OV_IMPORT_EXPORT int ov_import_desktop_file_import(ov_import* c, const char* path);
OV_IMPORT_EXPORT char* ov_import_string_import(ov_import* c, const char* line);
OV_IMPORT_EXPORT const char* ov_import_last_error(ov_import* c);
OV_IMPORT_EXPORT void ov_import_free_text(char* text);

OV_IMPORT_EXPORT int ov_import_set_delivery_id(ov_import* c, const char* id);
OV_IMPORT_EXPORT int ov_import_delivered(ov_import* c, const char* id);

/* The types of the members, for dlsym. */
typedef int (*ov_import_abi_version_fn)(void);
typedef ov_import* (*ov_import_create_fn)(void);
typedef void (*ov_import_destroy_fn)(ov_import*);
typedef int (*ov_import_set_connection_string_fn)(ov_import*, const char*);
typedef int (*ov_import_set_line_import_fn)(ov_import*, int);
typedef int (*ov_import_file_import_fn)(ov_import*, const char*, int);
typedef int (*ov_import_desktop_file_import_fn)(ov_import*, const char*);
typedef char* (*ov_import_string_import_fn)(ov_import*, const char*);
typedef const char* (*ov_import_last_error_fn)(ov_import*);
typedef void (*ov_import_free_text_fn)(char*);
typedef int (*ov_import_set_delivery_id_fn)(ov_import*, const char*);
typedef int (*ov_import_delivered_fn)(ov_import*, const char*);

#ifdef __cplusplus
}
#endif

#endif /* OV_IMPORT_H */
