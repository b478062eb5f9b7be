#!/bin/sh
# The shared library's dynamic symbols: it defines exactly its two entry
# points, it imports no allocator and no message catalogue, and it takes
# no thread-local storage, so that every byte it uses comes through the
# host's hooks.
#   exports.sh LIBRARY
set -u
lib=$1
status=0

defined=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sort)
expected=$(printf '%s\n' create_editableiso setmemfuns)
if [ "$defined" != "$expected" ]; then
  echo "defined symbols are not exactly create_editableiso and setmemfuns:"
  echo "$defined"
  status=1
fi

# Imported names without their version suffix. The transactional-memory
# clones (_ZGTt...) are weak references that only code inside a memory
# transaction could call; the library has none.
imported=$(nm -D --undefined-only "$lib" | awk '{ print $NF }' | sed 's/@.*//' | sort -u)
forbidden='^(malloc|calloc|realloc|free|reallocarray|memalign|posix_memalign|aligned_alloc|valloc|pvalloc|strdup|strndup|gettext|dgettext|dcgettext|__libc_malloc|__libc_free)$'
bad=$(printf '%s\n' "$imported" | grep -E "$forbidden")
# operator new, new[], delete and delete[] in every form.
bad="$bad$(printf '%s\n' "$imported" | grep -E '^_Z(nw|na|dl|da)')"
if [ -n "$bad" ]; then
  echo "imports it must not have:"
  echo "$bad"
  status=1
fi
# No thread-local storage: loaded with dlopen, a TLS segment would have
# its block taken with the process's malloc on each thread.
if readelf -lW "$lib" | grep -q '^ *TLS '; then
  echo "the library has a TLS segment:"
  readelf -lW "$lib" | grep '^ *TLS '
  status=1
fi
[ $status -eq 0 ] && echo "ok: $(echo "$defined" | tr '\n' ' ')"
exit $status
