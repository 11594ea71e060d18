#include "Seams.h"

namespace settings
{

namespace detail
{
Seams& writableSeams()
{
    // Made on first use, so that a reader during another file's static initialisation finds it made.
    static Seams values;
    return values;
}
} // namespace detail

const Seams& seams()
{
    return detail::writableSeams();
}

} // namespace settings
