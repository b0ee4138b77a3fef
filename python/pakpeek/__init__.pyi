# Type stubs of the pakpeek module.
import os
from typing import Any, Dict, Iterable, Iterator, List, Optional, Union

_Path = Union[str, bytes, os.PathLike]
_Buffer = Union[bytes, bytearray, memoryview]
Record = Dict[str, Any]

__version__: str

def scan(
    paths: Union[_Path, Iterable[_Path]],
    *,
    jobs: Optional[int] = ...,
    deep: bool = ...,
    whole: bool = ...,
    window: bool = ...,
    archives: bool = ...,
    passwords: Iterable[str] = ...,
    files_from: Optional[_Path] = ...,
    null: bool = ...,
    follow: bool = ...,
    archive_depth: Optional[int] = ...,
    max_expand: Optional[Union[int, str]] = ...,
    max_ratio: Optional[int] = ...,
    max_memory: Optional[Union[int, str]] = ...,
    packed_only: bool = ...,
    # --hash: names among "sha256", "sha512", "sha1" and "md5", or one comma list.
    hashes: Union[str, Iterable[str]] = ...,
    one_file_system: bool = ...,
    exclude: Iterable[str] = ...,
    include: Iterable[str] = ...,
    max_depth: Optional[int] = ...,
    min_size: Optional[Union[int, str]] = ...,
    max_size: Optional[Union[int, str]] = ...,
    options: Iterable[str] = ...,
) -> Iterator[Record]: ...

def inspect(
    data: _Buffer,
    name: _Path = ...,
    *,
    deep: bool = ...,
    whole: bool = ...,
    window: bool = ...,
    archives: bool = ...,
    passwords: Iterable[str] = ...,
    archive_depth: Optional[int] = ...,
    max_expand: Optional[Union[int, str]] = ...,
    max_ratio: Optional[int] = ...,
    max_memory: Optional[Union[int, str]] = ...,
    packed_only: bool = ...,
    # --hash: names among "sha256", "sha512", "sha1" and "md5", or one comma list.
    hashes: Union[str, Iterable[str]] = ...,
    options: Iterable[str] = ...,
) -> List[Record]: ...
