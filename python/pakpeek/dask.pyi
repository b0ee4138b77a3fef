# Type stubs of pakpeek.dask.
import os
from typing import Any, Dict, Iterable, Optional, Sequence, Union

import dask.bag
import dask.dataframe

COLUMNS: Dict[str, Any]

def scan(bag: dask.bag.Bag, **options: Any) -> dask.bag.Bag: ...
_Path = Union[str, bytes, os.PathLike]

def scan_parts(parts: Iterable[Union[_Path, Sequence[_Path]]], *, lists: bool = ...,
               npartitions: Optional[int] = ..., **options: Any) -> dask.dataframe.DataFrame: ...
def to_dataframe(records: dask.bag.Bag,
                 hashes: Optional[Iterable[str]] = ...) -> dask.dataframe.DataFrame: ...
