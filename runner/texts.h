// The runner's texts, looked up in the program's catalogue (GETTEXT_PACKAGE).
//
// glib/gi18n-lib.h's _() casts the catalogue's text to a mutable char*, which
// clang's -Wcast-qual refuses where the macro is used; this is the same
// look-up, keeping the text const. xgettext knows _() as a keyword.
#pragma once

#include <glib/gi18n-lib.h>

#undef _
#define _(text) g_dgettext(GETTEXT_PACKAGE, text)
