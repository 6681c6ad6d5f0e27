"giveBack", "a"
"act"
"giveBack", "b"
"giveBack", "c"
