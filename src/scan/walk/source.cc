// The system's file system as a walk's directory source.
#include "scan/walk/source.h"

const DirSource kSystemDirectories = {
    OpenDirectory, OpenDirectoryAt, OpenParentDirectory, CloseDirectory, ReadDirectory,
    StatPath,      StatAt,          OpenRegular,         OpenRegularAt,
    FirstReadTellsSize, OpenListedFileAt,
};
