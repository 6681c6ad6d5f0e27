"spawn"
"giveBack", "a"
