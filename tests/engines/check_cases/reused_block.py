"keepSecond", "first text", "other text"
"giveBack", "a"
