// Test-only preload: answers the modem-line ioctls (TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC) on
// pseudo-terminals, which the kernel refuses with ENOTTY. A serial library opening a simulated
// USB serial port queries and sets these lines; on a real CDC ACM port the driver answers them.
// Listed in LD_PRELOAD before the umockdev preload. Every other call goes on unchanged.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>

typedef int (*IoctlFn) (int, unsigned long, ...);

// One set of line states for the process: enough for a simulated port used by one caller at a time.
static int modemLines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;

static IoctlFn nextIoctl (void)
{
    static IoctlFn next = 0;
    if (next == 0)
        next = (IoctlFn)dlsym (RTLD_NEXT, "ioctl");
    return next;
}

static int isModemRequest (unsigned long request)
{
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

static int answerModemRequest (unsigned long request, int* lines)
{
    if (lines == 0)
    {
        errno = EFAULT;
        return -1;
    }
    switch (request)
    {
        case TIOCMGET: __atomic_load (&modemLines, lines, __ATOMIC_SEQ_CST); break;
        case TIOCMSET: __atomic_store_n (&modemLines, *lines, __ATOMIC_SEQ_CST); break;
        case TIOCMBIS: __atomic_fetch_or (&modemLines, *lines, __ATOMIC_SEQ_CST); break;
        case TIOCMBIC: __atomic_fetch_and (&modemLines, ~*lines, __ATOMIC_SEQ_CST); break;
        default: break;
    }
    return 0;
}

int ioctl (int fd, unsigned long request, ...)
{
    va_list args;
    va_start (args, request);
    void* argument = va_arg (args, void*);
    va_end (args);

    const IoctlFn next = nextIoctl();
    if (next == 0)
    {
        errno = ENOSYS;
        return -1;
    }

    const int savedErrno = errno;
    const int result = next (fd, request, argument);
    if (result == -1 && (errno == ENOTTY || errno == EINVAL) && isModemRequest (request))
    {
        // Only a terminal gets the answer: a pty refuses these requests, a non-terminal must still fail.
        struct termios attributes;
        if (tcgetattr (fd, &attributes) == 0)
        {
            errno = savedErrno;
            return answerModemRequest (request, (int*)argument);
        }
        errno = ENOTTY;
    }
    return result;
}
