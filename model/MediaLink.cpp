#include "model/MediaLink.h"

extern "C" {
#include <libavformat/avformat.h>
}

// The probe itself (openFile and the operations built on it) lives in model/MediaProbe.cpp.

MediaLink::MediaLink(MediaFile* file) : mediaFile(file) {}

MediaLink::~MediaLink() {
    if (formatContext) avformat_close_input(&formatContext);
}

void MediaLink::closeFile() {
    if (formatContext) {
        avformat_close_input(&formatContext);
        formatContext = nullptr;
    }
    formatContextMoved = false;
    opened = false;
}
