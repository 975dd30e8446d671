// SPDX-License-Identifier: MIT
/* The library's exported interface as one list; included by Korvane.h and
 * by the linker's export list, so it must stay free of other includes. */
#ifndef KORVANE_EXPORTS_H
#define KORVANE_EXPORTS_H

/*
 * The exported interface, one row per entry: the C name and the decorated
 * name that Windows callers bind (underscore, name, '@', argument bytes).
 * ELF symbols cannot carry the decorated names, so there each entry is
 * exported under its C name; korvane_entry_name() maps one to the other and
 * both the library's export list and callers' bindings are built from here
 * (binding/korvane_binding.h for the tests and benchmarks).
 */
#define KORVANE_EXPORTS(X)                                                                                             \
    X(LibMain, "_LibMain@12")                                                                                          \
    X(mivra_dll_version, "_mivra_dll_version@0")                                                                       \
    X(mivra_init, "_mivra_init@0")                                                                                     \
    X(mivra_open, "_mivra_open@4")                                                                                     \
    X(mivra_close, "_mivra_close@0")                                                                                   \
    X(mivra_get_version, "_mivra_get_version@0")                                                                       \
    X(mivra_get_mode, "_mivra_get_mode@0")                                                                             \
    X(mivra_set_mode, "_mivra_set_mode@4")                                                                             \
    X(mivra_read_channel, "_mivra_read_channel@8")                                                                     \
    X(mivra_write_channel, "_mivra_write_channel@8")                                                                   \
    X(mivra_read_channel3, "_mivra_read_channel3@8")

#endif /* KORVANE_EXPORTS_H */
