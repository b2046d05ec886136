/*
 * Opens a package's files in two steps: an O_PATH descriptor is judged by its status first, and
 * only a regular file that is no link gets a second descriptor for its content, taken from the
 * judged one rather than from the path again. map_whole_file then takes that descriptor, reads its
 * status once more and maps the file whole and shared. Every failure is reported into the run
 * before an empty owner or an unmapped file is returned.
 */
#include "package/member_files.h"

#include "package/reporting.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>

owned_descriptor open_regular_file(package_run &run, const char *path, int flags, struct stat *st_out,
                                   link_at_name links)
{
    // With O_PATH and O_NOFOLLOW a link at the name opens as the link itself instead of failing,
    // so refusal is left to the S_ISLNK check below, which reports the same ELOOP that O_NOFOLLOW
    // alone would give.
    const owned_descriptor judged(
        open(path, O_PATH | O_CLOEXEC | (links == link_at_name::refused ? O_NOFOLLOW : 0)));
    if (!judged.valid()) {
        report(run, report_code::open_failure, path, errno);
        return {};
    }
    if (status_of(judged.get(), st_out) != 0) {
        report(run, report_code::stat_failure, path);
        return {};
    }
    if (S_ISLNK(st_out->st_mode)) {
        report(run, report_code::open_failure, path, ELOOP);
        return {};
    }
    if (!S_ISREG(st_out->st_mode)) {
        report(run, report_code::not_regular, path);
        return {};
    }
    // Opening for content happens only after both checks pass, so a FIFO or device node never gets
    // an open that could block or act on it.
    owned_descriptor content = reopen_for_content(judged.get(), flags);
    if (!content.valid())
        report(run, report_code::open_failure, path, errno);
    return content;
}

mapped_file map_whole_file(package_run &run, owned_descriptor fd, const char *path, struct stat *st,
                           int protection)
{
    mapped_file file;
    // The descriptor moves into the result before any check, so the returned owner holds it on
    // every early return as well.
    file.fd = fd.release();
    if (status_of(file.fd, st) != 0) {
        report(run, report_code::stat_failure, path);
        return file;
    }
    if (!S_ISREG(st->st_mode)) {
        report(run, report_code::not_regular, path);
        return file;
    }
    // A 32-bit process cannot map a file of 4 GiB or more whole; a part must never be taken
    // for the whole file.
    if (static_cast<unsigned long long>(st->st_size) > SIZE_MAX) {
        report(run, report_code::mmap_failure, path, EOVERFLOW);
        return file;
    }
    // A zero-length file reaches mmap with length 0, which the kernel refuses, and it is reported
    // as an mmap failure.
    void *const map =
        mmap(nullptr, static_cast<std::size_t>(st->st_size), protection, MAP_SHARED, file.fd, 0);
    if (map == MAP_FAILED) {
        report(run, report_code::mmap_failure, path, errno);
        return file;
    }
    // The map and its length are set only once mmap has succeeded.
    file.map = map;
    file.length = static_cast<std::size_t>(st->st_size);
    return file;
}
