#ifndef MIROX_STREAM_EXPORT_H
#define MIROX_STREAM_EXPORT_H

// The library builds with hidden visibility; what its clients may call is
// marked with this.
#define STREAMHELPER_API __attribute__((visibility("default")))

#endif
