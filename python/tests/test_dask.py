"""pakpeek.dask on a LocalCluster of two worker processes: the set of records
equals the program's over the same corpus, and the frames of scan_parts
(parts walked by the workers) equal to_dataframe's of a bag of paths."""

import json

import pytest

dask = pytest.importorskip("dask")
dask_bag = pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")

pandas = pytest.importorskip("pandas")

import pakpeek.dask  # noqa: E402
from conftest import program_records  # noqa: E402

# distributed 2022.12 on Debian asks tornado for a deprecated call.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def client():
    # The cluster's own time limits on connecting and on a silent connection, raised far past
    # what a busy two-core machine takes to start two worker processes: guards against a hang
    # alone, as every time limit of the tests is.
    with dask.config.set({"distributed.comm.timeouts.connect": "600s",
                          "distributed.comm.timeouts.tcp": "600s"}):
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           dashboard_address=None, silence_logs=50)
        with distributed.Client(cluster) as c:
            yield c
        cluster.close()


def as_set(records):
    return {json.dumps(record, sort_keys=True) for record in records}


def test_records_on_two_workers_equal_the_programs(work, client):
    paths = sorted(str(p) for p in (work / "corpus").rglob("*") if p.is_file() or p.is_dir())
    paths.append(str(work / "archives" / "samples.zip"))
    bag = dask_bag.from_sequence(paths, npartitions=4)
    records = pakpeek.dask.scan(bag, archives=True, jobs=2)
    got = records.compute()
    expected = program_records(["-z", *paths], work)
    assert as_set(got) == as_set(expected)
    assert len(got) == len(expected)
    # Two workers did the work.
    assert len(client.scheduler_info()["workers"]) == 2

    frame = pakpeek.dask.to_dataframe(records).compute()
    assert list(frame.columns) == list(pakpeek.dask.COLUMNS)
    # The digests' columns come from the scan's own hashes.
    hashed = pakpeek.dask.to_dataframe(
        pakpeek.dask.scan(bag, archives=True, hashes=["sha256"])).compute()
    assert list(hashed.columns) == list(pakpeek.dask.COLUMNS) + ["sha256"]
    digests = hashed["sha256"].dropna()  # null where the bytes were not all read
    assert len(digests) > len(expected) // 2 and digests.str.len().eq(64).all()
    assert len(frame) == len(expected)
    counts = frame["status"].value_counts().to_dict()
    assert counts["tampered"] >= 2 and counts["packed"] > 100 and counts["damaged"] >= 1
    members = frame[frame["member"].notna()]
    assert sorted(members["member"]) == [("a.exe",), ("b.exe",), ("notes.txt",)]
    tampered = frame[(frame["status"] == "tampered") & frame["member"].notna()].iloc[0]
    assert tampered["tamper"] == "header_magic" and tampered["format_name"] == "win32/pe"


def test_dataframe_holds_errors(work, client):
    missing = str(work / "corpus" / "missing-for-dask")
    bag = dask_bag.from_sequence([missing, str(work / "archives" / "samples.zip")],
                                 npartitions=2)
    frame = pakpeek.dask.to_dataframe(pakpeek.dask.scan(bag, archives=True)).compute()
    rows = frame.set_index("path")
    assert rows.loc[missing, "status"] == "error"
    assert rows.loc[missing, "error"] == "no such file or directory"
    assert frame[frame["path"] != missing]["error"].isna().all()


def test_bad_options_raise_on_the_client():
    bag = dask_bag.from_sequence(["."], npartitions=1)
    with pytest.raises(ValueError, match=r"-j/--jobs: '0' is out of range \(1 to 1024\)"):
        pakpeek.dask.scan(bag, jobs=0)


def frame_of_parts(work, lists, **options):
    corpus = work / "corpus"
    parts = [[str(corpus / "kinds"), str(work / "archives")], str(corpus / "many"), str(corpus)]
    if lists:
        names = []
        for k, part in enumerate(parts):
            name = work / f"part{k}.list"
            name.write_text("\n".join([part] if isinstance(part, str) else part) + "\n")
            names.append(str(name))
        parts = names
    return pakpeek.dask.scan_parts(parts, lists=lists, **options)


@pytest.mark.parametrize("lists", [False, True])
def test_parts_equal_a_bag_of_paths(work, client, lists):
    corpus = work / "corpus"
    paths = [str(corpus / "kinds"), str(work / "archives"), str(corpus / "many"), str(corpus)]
    frame = frame_of_parts(work, lists, archives=True, hashes=["sha256"], jobs=2)
    assert frame.npartitions == 3
    got = frame.compute()
    # Parts taken together: the same rows in fewer partitions.
    grouped = frame_of_parts(work, lists, archives=True, hashes=["sha256"], npartitions=2)
    assert grouped.npartitions == 2
    pandas.testing.assert_frame_equal(grouped.compute().reset_index(drop=True),
                                      got.reset_index(drop=True))
    bag = dask_bag.from_sequence(paths, npartitions=2)
    records = pakpeek.dask.scan(bag, archives=True, hashes=["sha256"])
    # A bag of records that did not come straight from scan is made rows.
    expected = pakpeek.dask.to_dataframe(records.filter(bool), hashes=["sha256"]).compute()
    pandas.testing.assert_frame_equal(pakpeek.dask.to_dataframe(records).compute(), expected)
    assert list(got.columns) == list(pakpeek.dask.COLUMNS) + ["sha256"]
    assert got.dtypes.equals(expected.dtypes)
    # Each part's records in its order, the parts in theirs.
    pandas.testing.assert_frame_equal(got.reset_index(drop=True),
                                      expected.reset_index(drop=True))
    assert got["member"].notna().sum() == 3 and got["sha256"].notna().any()


def test_parts_refuse_what_they_cannot_take(work):
    with pytest.raises(ValueError, match=r"-j/--jobs: '0' is out of range"):
        pakpeek.dask.scan_parts([str(work)], jobs=0)
    with pytest.raises(TypeError, match="files_from"):
        pakpeek.dask.scan_parts([str(work)], files_from="list")
    with pytest.raises(TypeError, match="one list's name"):
        pakpeek.dask.scan_parts([[str(work)]], lists=True)
    with pytest.raises(ValueError, match="one part at least"):
        pakpeek.dask.scan_parts([])
    with pytest.raises(ValueError, match="npartitions must be a positive int"):
        pakpeek.dask.scan_parts([str(work), str(work)], npartitions=0)
