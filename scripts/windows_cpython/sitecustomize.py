"""Put into the site-packages of the Windows interpreters that the test
stage runs under Wine: Wine 8.0 lacks CopyFile2, which shutil.copy2 of 3.12
and newer calls when _winapi offers it; without it shutil copies as before."""
import _winapi

if hasattr(_winapi, "CopyFile2"):
    del _winapi.CopyFile2
