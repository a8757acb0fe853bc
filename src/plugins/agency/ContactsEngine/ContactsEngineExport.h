/*
 * Makes marked symbols visible when the library itself is built.
 */
#pragma once

#if defined(CONTACTSENGINE_BUILDING)
#define CONTACTSENGINE_EXPORT __attribute__((visibility("default")))
#else
#define CONTACTSENGINE_EXPORT
#endif
