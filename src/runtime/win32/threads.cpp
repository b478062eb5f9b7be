// The thread primitives of the C++ runtime (the win32 thread model's
// gthread functions) and its multi-thread flag. The flag is off, so the
// runtime and the unwinder never lock and never use thread-local slots;
// the functions exist for the link and are inert: one thread runs here.
#include <cstddef> // the library's configuration, which hides the system API
#include <bits/gthr.h>

extern "C" {

int _CRT_MT = 0;

int __gthr_win32_once(__gthread_once_t* once, void (*fn)(void))
{
    if (!once || !fn)
        return 22; // EINVAL
    if (!once->done) {
        once->done = 1;
        fn();
    }
    return 0;
}

int __gthr_win32_key_create(__gthread_key_t* key, void (*dtor)(void*))
{
    (void)dtor;
    *key = 0;
    return 0;
}

int __gthr_win32_key_delete(__gthread_key_t key)
{
    (void)key;
    return 0;
}

void* __gthr_win32_getspecific(__gthread_key_t key)
{
    (void)key;
    return nullptr;
}

int __gthr_win32_setspecific(__gthread_key_t key, const void* ptr)
{
    (void)key;
    (void)ptr;
    return 0;
}

void __gthr_win32_mutex_init_function(__gthread_mutex_t* m)
{
    m->counter = -1;
    m->sema = nullptr;
}

void __gthr_win32_mutex_destroy(__gthread_mutex_t* m)
{
    (void)m;
}

int __gthr_win32_mutex_lock(__gthread_mutex_t* m)
{
    (void)m;
    return 0;
}

int __gthr_win32_mutex_trylock(__gthread_mutex_t* m)
{
    (void)m;
    return 0;
}

int __gthr_win32_mutex_unlock(__gthread_mutex_t* m)
{
    (void)m;
    return 0;
}

void __gthr_win32_recursive_mutex_init_function(__gthread_recursive_mutex_t* m)
{
    m->counter = -1;
    m->depth = 0;
    m->owner = 0;
    m->sema = nullptr;
}

int __gthr_win32_recursive_mutex_destroy(__gthread_recursive_mutex_t* m)
{
    (void)m;
    return 0;
}

int __gthr_win32_recursive_mutex_lock(__gthread_recursive_mutex_t* m)
{
    (void)m;
    return 0;
}

int __gthr_win32_recursive_mutex_trylock(__gthread_recursive_mutex_t* m)
{
    (void)m;
    return 0;
}

int __gthr_win32_recursive_mutex_unlock(__gthread_recursive_mutex_t* m)
{
    (void)m;
    return 0;
}

} // extern "C"
