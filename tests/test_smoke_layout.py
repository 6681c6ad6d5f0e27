def test_both_modules_call_the_engine(mod, call):
    assert call("identity") == "engine-a"
