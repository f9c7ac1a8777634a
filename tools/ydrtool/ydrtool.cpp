// ydrtool: metalib images from the command line.
//
//   ydrtool build [-t TAGSET] -o IMAGE DESCRIPTION.xml...
//       builds one metalib from the description files (their include
//       elements order them) and saves it as an image file
//   ydrtool dump FILE...
//       prints each metalib as text: an image file, or description files
//       (any file ending in .xml), which are built first
//
// The builder's messages go to the standard error stream. The exit status is
// 0 on success, 1 when a metalib cannot be built, loaded or saved, 2 for a
// usage error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ydr/xml/ydr_xml.h"
#include "ydr/ydr.h"

namespace {

void usage() {
    fprintf(stderr,
            "usage: ydrtool build [-t TAGSET] -o IMAGE DESCRIPTION.xml...\n"
            "       ydrtool dump FILE...\n");
}

bool is_description(const char* path) {
    size_t n = strlen(path);
    return n >= 4 && (strcmp(path + n - 4, ".xml") == 0 || strcmp(path + n - 4, ".XML") == 0);
}

void report(const char* what, const char* path, int code) {
    fprintf(stderr, "ydrtool: %s %s: 0x%08x %s\n", what, path, (unsigned)code, ydr_error_text(code));
}

int build(const std::vector<const char*>& files, int tagset, YDRMetalib** lib) {
    int rc = ydr_create_lib_files(lib, files.data(), (int)files.size(), tagset, stderr);
    if (rc < 0) report("cannot build a metalib from", files[0], rc);
    return rc;
}

int cmd_build(int argc, char** argv) {
    const char* out = nullptr;
    int tagset = YDR_XML_TAGSET_METALIB;
    std::vector<const char*> files;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
            char* end = nullptr;
            tagset = (int)strtol(argv[++i], &end, 0);
            if (*end) { usage(); return 2; }
        } else if (argv[i][0] == '-') {
            usage();
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (!out || files.empty()) { usage(); return 2; }
    if (files.size() > YDR_XML_MAX_FILES) {
        fprintf(stderr, "ydrtool: at most %d description files\n", YDR_XML_MAX_FILES);
        return 2;
    }
    YDRMetalib* lib = nullptr;
    if (build(files, tagset, &lib) < 0) return 1;
    int rc = ydr_save_metalib(lib, out);
    ydr_free_metalib(&lib);
    if (rc < 0) {
        report("cannot save", out, rc);
        remove(out);  // no partial image is left for a later build step to pick up
        return 1;
    }
    return 0;
}

int cmd_dump(int argc, char** argv) {
    if (argc == 0) { usage(); return 2; }
    int status = 0;
    for (int i = 0; i < argc; i++) {
        YDRMetalib* lib = nullptr;
        int rc;
        if (is_description(argv[i])) {
            std::vector<const char*> one(1, argv[i]);
            rc = build(one, YDR_XML_TAGSET_METALIB, &lib);
        } else {
            rc = ydr_load_metalib(&lib, argv[i]);
            if (rc < 0) report("cannot load", argv[i], rc);
        }
        if (rc < 0) {
            status = 1;
            continue;
        }
        ydr_dump_metalib(lib, stdout);
        ydr_free_metalib(&lib);
    }
    fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) { usage(); return 2; }
    if (strcmp(argv[1], "build") == 0) return cmd_build(argc - 2, argv + 2);
    if (strcmp(argv[1], "dump") == 0) return cmd_dump(argc - 2, argv + 2);
    usage();
    return 2;
}
