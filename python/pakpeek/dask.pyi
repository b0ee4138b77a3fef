# Type stubs of pakpeek.dask.
from typing import Any, Dict, Iterable, Optional

import dask.bag
import dask.dataframe

COLUMNS: Dict[str, Any]

def scan(bag: dask.bag.Bag, **options: Any) -> dask.bag.Bag: ...
def to_dataframe(records: dask.bag.Bag,
                 hashes: Optional[Iterable[str]] = ...) -> dask.dataframe.DataFrame: ...
