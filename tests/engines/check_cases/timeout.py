"giveBack", "a"
"sleep"
"giveBack", "b"
