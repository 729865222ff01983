window.iconfont = true;
