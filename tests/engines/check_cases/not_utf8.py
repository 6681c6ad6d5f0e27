"giveBack", "a"
"giveBack", "café"
