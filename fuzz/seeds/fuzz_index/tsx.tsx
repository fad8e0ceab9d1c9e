const f = () => <Comp x={y}/>;
